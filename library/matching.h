#pragma once
// BPM matching: the library's tracks whose tempo lies strictly within a tolerance of a target
// tempo, handed to the page row by row.
//
// Row text: "|a" Artist, "|t" Title, "|b" BPM (SQLite's text form), "|i" id, "|p" LastPath,
// "|l" PlayLen; NULL columns as empty text.

#include <atomic>
#include <string>
#include <string_view>

#include "library/row_sink.h"
#include "library/track_library.h"

namespace pulsewright::library {

inline constexpr double kMinTolerance = 2.0;
inline constexpr double kMaxTolerance = 100.0;

struct MatchRequest {
  double target = 0.0;     // BPM, as its "%f" text reads back
  double tolerance = 2.0;  // BPM, within kMinTolerance..kMaxTolerance, as its "%f" text reads back
  bool emptyArtistOnly = false;
};

// Below 2 becomes 2, above 100 becomes 100.
double clampTolerance(double tolerance);

// Arguments of findMatchingBPM: b = target, r = tolerance, a = empty-artist switch (any
// non-empty text selects only tracks whose Artist is the empty text; NULL artists are left out).
MatchRequest readMatchRequest(std::string_view arguments);

// Selects the matching rows (BPM > 0 and |BPM - target| < tolerance; no order, no limit) and
// hands each to sendRow. The whole selection is read before the first row goes out, so a tempo
// the page corrects meanwhile neither repeats a row nor skips one. The cancel flag is looked at
// before each row. Raises CppSQLite3Exception when the selection or a step fails. Any thread.
void sendMatchingTracks(TrackLibrary& library, const MatchRequest& request,
                        const std::atomic<bool>& cancel, const RowSink& sendRow);

// The matching worker's body: clears the cancel flag, sends the rows, logs a failure, and always
// ends with sendEnd (onMatchBPMDone). Worker thread.
void runMatchingWorker(TrackLibrary& library, const std::string& arguments,
                       std::atomic<bool>& cancel, const RowSink& sendRow, const EndSink& sendEnd);

}  // namespace pulsewright::library
