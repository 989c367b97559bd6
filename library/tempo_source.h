#pragma once
// How each track's tempo was set, and the tempo its file's tag holds, in a table of its own beside
// `tracks` (whose Detection column keeps its two values and meaning for older programs, pages and
// the submission service):
//
//   tempo_source(Path TEXT PRIMARY KEY, SetBy TEXT, TagBPM REAL)
//
// Path is the track's LastPath. SetBy is one of the names of TempoSetBy; a track without a row (or
// with SetBy NULL) was set as its Detection says: 1 measured, 2 by hand. TagBPM is the tempo of
// the file's tag when it was measured (NULL: none), the second opinion of "Tempos to check".
//
// A tempo a person set (from the tag, tapped, by hand, or confirmed as measured) is never replaced
// by a later measurement, scan or tag: measurements ask personalTempo before they store anything.
//
// Commands (window thread; docs/protocol.md has their fields):
//   setTempo p, b, h: sets the tempo as updateTrackBPM does and records how (h: tapped, hand, tag,
//     or confirmed, which keeps the tempo and clears its check). Replies the state before, for an
//     undo: b tempo, d Detection, h how (empty: as Detection says), k 1 when it was to be checked.
//   restoreTempo p, b, d, h, k: puts such a state back exactly (tempo, Detection, how, check).
//
// Every function raises CppSQLite3Exception when its statement fails. Safe on any thread.

#include <optional>
#include <string>
#include <string_view>

#include "library/track_library.h"

namespace pulsewright::library {

enum class TempoSetBy { measured, tag, tapped, hand, confirmed };

std::string_view setByName(TempoSetBy how);
std::optional<TempoSetBy> parseSetBy(std::string_view name);

// After a measurement stored under path: how (measured) and the tag's tempo (none: NULL).
void noteMeasured(TrackLibrary& library, std::string_view path, std::optional<double> tagBpm);

// The tempo of path when a person set it (any SetBy but measured); nothing otherwise.
std::optional<double> personalTempo(TrackLibrary& library, std::string_view path);

// How path's tempo was set, by name ("measured", "hand", ...), from SetBy or else Detection;
// empty when the library has no tempo for it.
std::string setByOf(TrackLibrary& library, std::string_view path);

// Records how for path (keeping its tag tempo).
void noteSetBy(TrackLibrary& library, std::string_view path, std::optional<TempoSetBy> how);

// Commands.
std::string setTempo(TrackLibrary& library, std::string_view arguments);
void restoreTempo(TrackLibrary& library, std::string_view arguments);

}  // namespace pulsewright::library
