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
constexpr const char* kSelectAbove = "SELECT id FROM tracks WHERE BPM BETWEEN ?1 AND ?2 AND ABS(BPM - ?3) < ?4";
constexpr const char* kSelectFromZero = "SELECT id FROM tracks WHERE BPM > 0 AND BPM <= ?2 AND ABS(BPM - ?3) < ?4";
// Each selected row is read again by its id when its turn comes (see row_walk.h): a tempo
// corrected while the rows go out neither repeats a row nor skips one. The row is sent only if
// it still matches.
constexpr const char* kRowById = "SELECT id, Artist, Title, BPM, LastPath, PlayLen FROM tracks WHERE id = ?1";
// The artist switch compares with a constant empty pattern: the switch's own text is used
// nowhere in the statement.
constexpr const char* kEmptyArtist = " AND Artist LIKE ''";

std::string matchRowText(const LibraryQuery& row) {
  core::FieldWriter writer;
  writer.add('a', row.textOrEmpty(1))
      .add('t', row.textOrEmpty(2))
      .add('b', row.textOrEmpty(3))
      .add('i', row.textOrEmpty(0))
      .add('p', row.textOrEmpty(4))
      .add('l', row.textOrEmpty(5));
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
  std::string rowStatement = std::string(kRowById) + " AND BPM > 0 AND ABS(BPM - ?2) < ?3";
  if (request.emptyArtistOnly) rowStatement += kEmptyArtist;
  const SqlValue params[] = {low, high, request.target, request.tolerance};
  const SqlValue rowParams[] = {request.target, request.tolerance};
  walkRowsOnce(library, statement, params, rowStatement, rowParams, [&](const LibraryQuery& row) {
    if (cancel) return false;
    return sendRow(matchRowText(row));
  });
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
