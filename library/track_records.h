#pragma once
// Single rows of the `tracks` table: the page's addTrack and updateTrackBPM, the insert after a
// tempo measurement, and the two tempo lookups (by path for the folder scan, by identity for a
// tempo request).
//
// What is stored: tag values trimmed of white space at both ends, quotes single; tempos as real
// numbers equal to their "%f" text (six decimals); play lengths as integers; Submitted as the
// integer 0. The identity is core::trackIdentity of the file's tag record; a record without a tag
// identity (core::hasTagIdentity false) is stored with ID3MD5 NULL and found by its path.
//
// Every function raises CppSQLite3Exception when its statement fails; nothing is written then.
// All are safe on any thread (the connection is serialized); the comments name the callers.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/host.h"
#include "library/track_library.h"

namespace pulsewright::library {

// Where a stored tempo came from (the `Detection` column).
enum class Detection : int { measured = 1, given = 2 };

// The number that value's "%f" text (six decimals, C locale) reads back as: what a statement
// that carries the number as "%f" text stores and compares.
double sixDecimals(double value);

// The largest tempo the page may give (BPM). Tempos of music lie far below it; anything above is
// a typing slip or a number that is no tempo at all.
inline constexpr double kMaxGivenTempo = 1000.0;

// A tempo given by the page that is not one number from 0 to kMaxGivenTempo ("nan", "inf",
// "abc", "12abc", negative, "1e400"). The command bridge turns it into an "Error: " reply; nothing
// is written.
class InvalidTempo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Command addTrack, window thread. Arguments: p = path, b = tempo, d = play length. Reads the
// file's tags (album included) through `tags` and inserts one row with Detection 2. Raises
// InvalidTempo, writing nothing, when b is not a tempo; an empty b stores tempo 0 (no tempo yet).
void addTrack(TrackLibrary& library, const core::TagReader& tags, std::string_view arguments);

// The file of the track with this id, for the page's player (any thread); nothing when no row
// has the id or its path is empty.
std::optional<std::string> trackPathById(TrackLibrary& library, std::int64_t id);

// Command updateTrackBPM, window thread. Arguments: p = path, b = new tempo. Sets BPM, Detection
// 2 and Submitted 0 on every row whose LastPath equals p exactly (the tempo is then set by hand,
// no longer from the tag). A path not in the library changes nothing. Raises InvalidTempo like
// addTrack, and for an empty b.
void updateTrackBPM(TrackLibrary& library, std::string_view arguments);

// Tempos taken from the files' own tags are given tempos (Detection 2, as the column has always
// meant: not measured by the program); that they came from the tag is kept beside `tracks`, whose
// columns keep their meaning, so an older program or page reads the library as before:
//
//   tag_tempos(Path TEXT PRIMARY KEY, BPM REAL)
//
// A track's tempo is "from the tag" while its row has Detection 2 and the BPM kept here for its
// LastPath (so a tempo an older program set since then reads as set by hand). The table is created
// by the first tag tempo taken; a library without it has no tempo from a tag.
inline constexpr const char* kTagTempoTable = "tag_tempos";

// takeTagTempo's store, window thread: the tempo found in the file's tag, as a given tempo with the
// file's tags, genre included. A path already stored gets the tempo in every row (and the genre
// where the row has none); otherwise one row is inserted with playLength. Raises InvalidTempo
// like addTrack.
void storeTagTempo(TrackLibrary& library, const core::TagReader& tags, const std::string& path,
                   double bpm, std::int64_t playLength);

// Command restoreTrackTempo (an undo), window thread. Arguments: p = path, b = tempo, d = how it
// was set (1 measured, anything else given), f = "1" when it came from the file's tag. Sets BPM,
// Detection and Submitted 0 on every row whose LastPath equals p, and keeps or drops the tag mark,
// so the track reads as it did before (a measured tempo's check flag, library/tempo_checks.h, comes
// back with Detection 1). Raises InvalidTempo like addTrack.
void restoreTrackTempo(TrackLibrary& library, std::string_view arguments);

// After a measurement: tagRecordWithTempo is the file's tag record read with the album, plus
// field b = the measured tempo as "%f" text. Inserts one row with Detection 1; the genre is
// stored, and the path is stored trimmed of white space at both ends.
void insertDetectedTrack(TrackLibrary& library, std::string_view tagRecordWithTempo,
                         std::string_view path, int playLength);

// The folder scan's lookup: the stored tempo of the first row whose LastPath equals path, in
// SQLite's text form ("128.0" for a whole tempo); empty text when there is no row or the tempo
// is NULL.
std::string tempoByPath(TrackLibrary& library, std::string_view path);

// The tempo request's lookup: the tempo of the first row with this identity (NULL reads 0), or
// nullopt when there is none.
std::optional<double> tempoByIdentity(TrackLibrary& library, std::string_view identity);

// The tempo request's lookup for a file: by the identity of its tag record (read with the album)
// when it has one; otherwise the tempo above 0 of the first row whose LastPath equals path
// exactly, so that files without tags never answer for each other. nullopt when none.
std::optional<double> storedTempo(TrackLibrary& library, std::string_view tagRecord,
                                  std::string_view path);

}  // namespace pulsewright::library
