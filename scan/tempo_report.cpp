/*
 * Asks the module how sure it is of the tempo just measured, brings the numbers into range and
 * hands them to the library under the track's path.
 */
#include "scan/tempo_report.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "library/tempo_checks.h"
#include "platform/log.h"

namespace pulsewright::scan {

void keepTempoReport(library::TrackLibrary& library, std::string_view path,
                     AudioProcessor& processor, GetTempoReportFn getReport) {
  if (getReport == nullptr) return;
  TempoReport report;
  if (getReport(&processor, &report) != 1) return;
  library::TempoCheck check;
  // A module's numbers are checked like any outside input.
  check.confidence = std::isfinite(report.confidence)
                         ? std::clamp(static_cast<double>(report.confidence), 0.0, 1.0)
                         : 0.0;
  check.needsCheck = (report.flags & kTempoNeedsCheck) != 0;
  check.unsteady = (report.flags & kTempoUnsteady) != 0;
  // The range counts only when report.size covers the whole struct. Both bounds are kept or
  // neither: low 120 with high 118 is stored as 0 and 0.
  const bool rangeKnown = report.size >= sizeof(TempoReport) && std::isfinite(report.lowBpm) &&
                          std::isfinite(report.highBpm) && report.lowBpm > 0.0f &&
                          report.highBpm >= report.lowBpm;
  check.lowBpm = rangeKnown ? report.lowBpm : 0.0;
  check.highBpm = rangeKnown ? report.highBpm : 0.0;
  // The tempo is already stored at this point, so a standard exception stops here and storeTempo
  // still answers measured.
  try {
    library::keepTempoCheck(library, path, check);
  } catch (const std::exception& e) {
    platform::logError("keeping the confidence of ", std::string(path), " failed: ", e.what());
  }
}

}  // namespace pulsewright::scan
