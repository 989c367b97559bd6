#include "scan/tempo_report.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <optional>

#include "library/tempo_checks.h"
#include "platform/log.h"

namespace pulsewright::scan {
namespace {

// A module knows nothing of the beats when its report ends before them.
constexpr std::uint32_t kReportSizeWithBeats = offsetof(TempoReport, beats) + sizeof(const float*);
// More beats than a day of music at 300 BPM is no report of this world.
constexpr std::int32_t kMaxBeats = 300 * 60 * 24;

// The beats of a report, checked like any outside input: the first beat and period finite and
// not negative, the beat times finite and rising. Only an unsteady track keeps its beat times (a
// steady one is its first beat and period).
std::optional<library::TempoBeats> beatsOf(const TempoReport& report, bool unsteady) {
  if (report.size < kReportSizeWithBeats) return std::nullopt;
  if (!std::isfinite(report.firstBeat) || !std::isfinite(report.beatPeriod) ||
      report.firstBeat < 0.0f || report.beatPeriod < 0.0f)
    return std::nullopt;
  library::TempoBeats beats;
  beats.firstBeat = report.firstBeat;
  beats.beatPeriod = report.beatPeriod;
  if (unsteady && report.beats != nullptr && report.beatCount > 0 &&
      report.beatCount <= kMaxBeats) {
    float last = -1.0f;
    for (std::int32_t i = 0; i < report.beatCount; ++i) {
      const float t = report.beats[i];
      if (!std::isfinite(t) || t <= last) return std::nullopt;
      last = t;
      beats.beatsMs.push_back(std::llround(static_cast<double>(t) * 1000.0));
    }
  }
  if (beats.beatPeriod == 0.0 && beats.beatsMs.empty()) return std::nullopt;
  return beats;
}

}  // namespace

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
  const bool rangeKnown = report.size >= sizeof(TempoReport) && std::isfinite(report.lowBpm) &&
                          std::isfinite(report.highBpm) && report.lowBpm > 0.0f &&
                          report.highBpm >= report.lowBpm;
  check.lowBpm = rangeKnown ? report.lowBpm : 0.0;
  check.highBpm = rangeKnown ? report.highBpm : 0.0;
  try {
    library::keepTempoCheck(library, path, check);
    if (std::optional<library::TempoBeats> beats = beatsOf(report, check.unsteady))
      library::keepTempoBeats(library, path, *beats);
  } catch (const std::exception& e) {
    platform::logError("keeping the confidence of ", std::string(path), " failed: ", e.what());
  }
}

}  // namespace pulsewright::scan
