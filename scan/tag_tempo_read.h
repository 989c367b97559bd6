#pragma once
// The tag tempo (scan/tag_tempo.h) of a file TagLib has already parsed, for a reader that parses
// each file once for everything it takes from it (scan/track_tags.h).

#include <optional>

namespace TagLib {
class File;
class FileRef;
}  // namespace TagLib

namespace pulsewright::scan {

// A file TagLib read with its audio properties, by its tag layout: nullopt unless it holds an
// audio stream of some length.
std::optional<double> tagTempoOf(TagLib::FileRef& file);

// A file of an MPEG name that TagLib read for its tags only, once scan/mpeg_content.h judged it
// audio: its ID3v2 tempo.
std::optional<double> mpegTagTempoOf(TagLib::File* file);

}  // namespace pulsewright::scan
