#pragma once
// The audio formats the program reads, in one table: a file name's extension says which
// container the file should be, which audio codecs may be in it, and where its tags live. The
// folder scan, the library-wide measurement, the command line, the folder chooser, the decoder's
// check of a file's content and the tag reader and writer all ask this table, so a format is
// added here and nowhere else.
//
// MP3 and WMA are the "classic" formats: the ones the program has always read, and the only
// ones a scan limited by the ScanFormats setting (kScanFormatsSetting) lists.
//
// Threads: any; the table is constant.

#include <span>
#include <string>
#include <string_view>

namespace pulsewright::core {

// Where a format keeps artist, title, album, year, genre and tempo.
enum class TagKind {
  id3v2,  // MP3: ID3v2 (and ID3v1)
  asf,    // WMA: ASF attributes
  mp4,    // M4A/MP4: iTunes-style atoms ("©ART", "tmpo", ...)
  xiph,   // FLAC, Ogg Vorbis, Ogg Opus, Ogg FLAC: Vorbis comments ("ARTIST", "BPM", ...)
  riff,   // WAV: an ID3v2 chunk, and RIFF INFO for what ID3v2 lacks
  aiff,   // AIFF: an ID3v2 chunk
  none,   // ADTS AAC: no tag of its own that TagLib reads
};

struct AudioFormat {
  std::string_view extension;  // with its dot, lower case: ".m4a"
  std::string_view label;      // for people: "M4A"
  // FFmpeg's name of the demuxer that must open the file ("mov,mp4,m4a,3gp,3g2,mj2").
  std::string_view container;
  // FFmpeg's names of the audio codecs that belong in this container, "," between; a name
  // ending in "*" stands for every codec that begins with the rest ("pcm_*").
  std::string_view codecs;
  TagKind tags;
  bool classic;  // MP3 or WMA
};

// Every format, classic ones first.
std::span<const AudioFormat> audioFormats();

// The format a file name (or path) promises by its extension, case ignored; null for a name
// that is no longer than the extension itself (".flac") or has no known extension.
const AudioFormat* audioFormatOf(std::string_view name);

// The extensions, ", " between: ".mp3, .wma, .m4a, ...".
std::string audioExtensionList();

// Which formats a scan lists.
enum class FormatScope { all, classic };

// "Software\Kestrelune\Pulsewright\ScanFormats": "mp3wma" limits scans (page, measureLibrary,
// command line) to MP3 and WMA; anything else, and no value, lists every format.
inline constexpr const char* kScanFormatsSetting = "Software\\Kestrelune\\Pulsewright\\ScanFormats";
inline constexpr std::string_view kClassicScanFormats = "mp3wma";
FormatScope formatScopeOf(std::string_view setting);

// True when the name promises a format the scope lists.
bool isScannedAudioName(std::string_view name, FormatScope scope);

// True when codec (FFmpeg's name) is one of the format's codecs.
bool formatAllowsCodec(const AudioFormat& format, std::string_view codec);

}  // namespace pulsewright::core
