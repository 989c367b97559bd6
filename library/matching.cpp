#include "library/matching.h"

#include <cmath>
#include <exception>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/row_walk.h"
#include "library/track_records.h"
#include "platform/log.h"

namespace pulsewright::library {

namespace {

// The exact condition is ABS(BPM - target) < tolerance. The BETWEEN range around it, a little
// wider than the condition so that rounding can never leave a matching row out, lets the BPM
// index find the candidates instead of reading the whole table. When the range starts above 0
// it also implies BPM > 0; otherwise "BPM > 0" is the lower bound.
constexpr const char* kSelectAbove =
    "SELECT id, Artist, Title, BPM, LastPath, PlayLen FROM tracks "
    "WHERE BPM BETWEEN ?1 AND ?2 AND ABS(BPM - ?3) < ?4";
constexpr const char* kSelectFromZero =
    "SELECT id, Artist, Title, BPM, LastPath, PlayLen FROM tracks "
    "WHERE BPM > 0 AND BPM <= ?2 AND ABS(BPM - ?3) < ?4";
// The artist switch compares with a constant empty pattern: the switch's own text is used
// nowhere in the statement.
constexpr const char* kEmptyArtist = " AND Artist LIKE ''";

std::string matchRowText(const RowValues& row) {
  const auto column = [&row](std::size_t index) -> std::string_view {
    return index < row.size() && row[index] ? std::string_view(*row[index]) : std::string_view();
  };
  core::FieldWriter writer;
  writer.add('a', column(1))
      .add('t', column(2))
      .add('b', column(3))
      .add('i', column(0))
      .add('p', column(4))
      .add('l', column(5));
  return std::move(writer).text();
}

}  // namespace

double clampTolerance(double tolerance) {
  if (tolerance < kMinTolerance) return kMinTolerance;
  if (tolerance > kMaxTolerance) return kMaxTolerance;
  return tolerance;
}

MatchRequest readMatchRequest(std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  MatchRequest request;
  request.tolerance = sixDecimals(clampTolerance(core::readDecimal(args['r'])));
  request.target = sixDecimals(core::readDecimal(args['b']));
  request.emptyArtistOnly = !args['a'].empty();
  return request;
}

void sendMatchingTracks(TrackLibrary& library, const MatchRequest& request,
                        const std::atomic<bool>& cancel, const RowSink& sendRow) {
  const double slack = 1e-9 * (1.0 + std::fabs(request.target) + request.tolerance);
  const double low = request.target - request.tolerance - slack;
  const double high = request.target + request.tolerance + slack;
  std::string statement = low > 0 ? kSelectAbove : kSelectFromZero;
  if (request.emptyArtistOnly) statement += kEmptyArtist;
  // The whole selection is read before the first row goes out (see row_walk.h): the page may
  // correct a tempo from inside onMatchBPM, which must neither repeat a row nor skip one.
  const SqlValue params[] = {low, high, request.target, request.tolerance};
  for (const RowValues& row : readAllRows(library, statement, params)) {
    if (cancel) return;
    if (!sendRow(matchRowText(row))) return;
  }
}

void runMatchingWorker(TrackLibrary& library, const std::string& arguments,
                       std::atomic<bool>& cancel, const RowSink& sendRow, const EndSink& sendEnd) {
  cancel = false;
  try {
    sendMatchingTracks(library, readMatchRequest(arguments), cancel, sendRow);
  } catch (const std::exception& e) {
    platform::logError("BPM matching stopped: ", e.what());
  }
  sendEnd();
}

}  // namespace pulsewright::library
