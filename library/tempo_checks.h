#pragma once
// How far each measured tempo can be trusted, kept in a table of its own beside `tracks` (whose
// columns keep their meaning, so an older program or page reads the library as before):
//
//   tempo_checks(Path TEXT PRIMARY KEY, Confidence REAL, NeedsCheck INTEGER, Unsteady INTEGER,
//                LowBPM REAL, HighBPM REAL)
//
// Path is the track's LastPath as the measurement stored it (trimmed of white space at both ends).
// Confidence runs from 0 (a guess) to 1 (sure); NeedsCheck 1 means "check this tempo" until a
// person says it looks right (or types another tempo: updateTrackBPM's Detection 2 ends the check);
// Unsteady 1 means the tempo drifts, over LowBPM..HighBPM (both the tempo when steady). The table
// is created by the first measurement that has a report; a library without it has no checks.
//
// Commands (window thread; their fields and replies are in docs/protocol.md): tempoChecks lists
// every track flagged or unsteady, in path order (a path that holds a line break is left out: it
// cannot be listed); confirmTempo clears NeedsCheck.
//
// Every function raises CppSQLite3Exception when its statement fails. Safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include "library/track_library.h"

namespace pulsewright::library {

struct TempoCheck {
  double confidence = 0.0;
  bool needsCheck = false;
  bool unsteady = false;
  double lowBpm = 0.0;
  double highBpm = 0.0;
};

// After a measurement stored under path (as given to insertDetectedTrack): keeps its check,
// replacing one kept earlier for the same path.
void keepTempoCheck(TrackLibrary& library, std::string_view path, const TempoCheck& check);

// Command confirmTempo.
void confirmTempo(TrackLibrary& library, std::string_view arguments);

// Command tempoChecks.
std::string listTempoChecks(TrackLibrary& library);

}  // namespace pulsewright::library
