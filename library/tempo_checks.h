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

// Where the beats of a measured track fall, for the page's click, in a table of its own:
//
//   tempo_beats(Path TEXT PRIMARY KEY, FirstBeat REAL, BeatPeriod REAL, Beats TEXT)
//
// FirstBeat: a beat at or after the start (seconds); BeatPeriod: the exact period of the steady
// beat through it (seconds; 0 when unknown); Beats: for an unsteady track, every beat in whole
// milliseconds separated by ",", else empty. Made by the first measurement whose module reports
// beats; kept and replaced per path like the checks.
struct TempoBeats {
  double firstBeat = 0.0;
  double beatPeriod = 0.0;
  std::vector<long long> beatsMs;
};
void keepTempoBeats(TrackLibrary& library, std::string_view path, const TempoBeats& beats);

// Command trackBeats: p = path, or i = track id. Replies f = first beat, q = period (seconds,
// "%f"), t = the beat times in milliseconds ("," between; unsteady tracks only); empty when none
// are known.
std::string trackBeats(TrackLibrary& library, std::string_view arguments);

// Command confirmTempo.
void confirmTempo(TrackLibrary& library, std::string_view arguments);

// A file's tag tempo against the measured one: within kTagAgreement, within it of 2, 1/2, 3/2,
// 2/3, 3 or 1/3 times it (the octave or metre of the other), or neither. none without both.
inline constexpr double kTagAgreement = 0.04;
enum class TagOpinion { none, agrees, otherOctave, differs };
TagOpinion tagOpinion(double measured, double tag);

// Command tempoChecks: also the tracks whose tag tempo doubts the measured one (k 1, with g the
// tag's tempo and o "octave" or "differs"); i the track id, h how its tempo was set. A tempo a
// person set (library/tempo_source.h) is listed no more.
std::string listTempoChecks(TrackLibrary& library);

}  // namespace pulsewright::library
