#pragma once
// The tag reader of the program, on TagLib: turns an audio file into its tag record
// "|a<artist>|t<title>|y<year>|g<genre>" and, when the album is asked for, "|A<album>".
//
// Where the values come from:
//   MP3: ID3v2, and ID3v1 for each field that ID3v2 lacks. Artist = lead artist (TPE1), year =
//        the recording time as written (TDRC, which TagLib also fills from a version 2.3 TYER),
//        genre as its name (a numeric genre such as "(17)" reads "Rock").
//   WMA: the ASF attributes "Author", "Title", "WM/Year", "WM/GenreID" (as text; "WM/Genre" when
//        the identifier is absent) and "WM/AlbumTitle". Attributes that are not text read empty.
//   M4A/MP4: the atoms "\251ART", "\251nam", "\251day" (as written), "\251gen" (or "gnre"),
//   "\251alb". FLAC, Ogg Vorbis, Opus, Ogg FLAC: the Vorbis comments ARTIST, TITLE, DATE (as
//   written), GENRE,
//        ALBUM, each by its first value.
//   WAV: its ID3v2 chunk as MP3's ID3v2, then RIFF INFO (IART, INAM, ICRD, IGNR, IPRD) for each
//        field ID3v2 lacks. AIFF: its ID3v2 chunk.
//   Other types TagLib knows: its generic tag. ADTS .aac files have no tag TagLib reads: they
//   give empty text, as any file the reader cannot open.
// An empty artist is replaced by a name made from the file name (artistFromFileName). Every "|"
// in a value becomes ":". Text is UTF-8.
//
// A file that begins with ID3v2 tags of more than kMostId3v2Frames frames (scan/leading_id3v2.h)
// is read as if they were not there: ID3v1 and the file name still give its fields.
//
// A path that does not name a regular file holding audio (a folder, a pipe, a text file or random
// bytes under an audio name, a file of length 0, a WMA file whose header's tag objects declare
// more than they hold: scan/asf_header_check.h) gives empty text: no fields at all. An MPEG file
// is judged by its first megabytes before TagLib reads it (scan/mpeg_content.h): one without
// frames there is not audio, however long, except that one of ID3 tags and zero padding is read
// for its tags all the same.
//
// Each read opens the file once, for reading only (scan/read_only_tag_stream.h), and TagLib parses
// it once: readScannedTags takes the tag tempo (scan/tag_tempo.h) from that same parse.
//
// Threads: any thread, several at once. Each read opens its own TagLib file object.

#include <string>
#include <string_view>

#include "core/host.h"

namespace pulsewright::scan {

class TagLibReader final : public core::TagReader {
 public:
  // Routes TagLib's own diagnostics into the program's log (once per process).
  TagLibReader();
  std::string readTrackTags(const std::string& path, bool withAlbum) const override;
  ScannedTags readScannedTags(const std::string& path) const override;
};

// The artist of a file without one: the text after the last "/" with every "_" made a blank, less
// its last 4 bytes (the extension with its dot) when it is longer than 4 bytes; for the formats
// beyond MP3 and WMA less their whole extension, when the name is longer than it.
// "/music/My_Song.mp3" -> "My Song"; "/music/.mp3" -> ".mp3"; "/music/Run.flac" -> "Run".
std::string artistFromFileName(std::string_view path);

}  // namespace pulsewright::scan
