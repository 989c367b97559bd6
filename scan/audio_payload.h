#pragma once
// The audio of the formats beyond MP3 and WMA as the verified tag edit (scan/verified_tag_edit.h)
// checks it: where the bytes lie that a tempo edit must leave as they are, since TagLib may move
// them (MP4 puts a grown index before or after the media data, Ogg renumbers its pages, WAV and
// AIFF append their ID3v2 chunk). Each check is empty text when the copy holds the original's
// audio in full and unchanged, else why not.
//
// Threads: any.

#include <cstdint>
#include <optional>
#include <string>

namespace pulsewright::scan {

// FLAC: where its frames begin, after an optional leading ID3v2 tag, "fLaC" and its metadata
// blocks; nullopt when the file is not laid out so.
std::optional<std::uint64_t> flacMetadataEnd(const std::string& path);

// MP4: the bytes of every top-level "mdat" box, in order.
std::string sameMp4MediaData(const std::string& original, const std::string& copy);
// Ogg: every page from the first one past the headers (granule position not 0): its granule
// position and its packet data, in order.
std::string sameOggAudioPages(const std::string& original, const std::string& copy);
// WAV: the bytes of the "data" chunk.
std::string sameWavSamples(const std::string& original, const std::string& copy);
// AIFF: the bytes of the "SSND" chunk.
std::string sameAiffSamples(const std::string& original, const std::string& copy);

}  // namespace pulsewright::scan
