/*
 * Takes a track from its path to a stored tempo in stages: library lookup, decode to a work file,
 * analysis by the module, storing. The lookup and decode stages return nullopt to go on, or a
 * TrackResult that ends the run; exceptions caught in a stage become failed results naming it. The
 * module answers through notifications: measure arms the OutcomeCollector, the first outcome
 * notified is kept under its mutex, and disarm hands it back. The tags are read when first needed
 * and kept in tags_ for later stages.
 */
#include "scan/track_measurement.h"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "core/c_format.h"
#include "core/track_identity.h"
#include "library/tempo_source.h"
#include "library/track_records.h"
#include "platform/log.h"
#include "scan/audio_decode.h"
#include "scan/tag_tempo.h"
#include "scan/tempo_report.h"

namespace pulsewright::scan {
namespace {

using Status = TrackResult::Status;
using Stage = TrackResult::Stage;

// Inside a catch block: what was caught, in words, whatever its type.
std::string caughtText() {
  // Rethrows the exception being handled to find its type; called outside a catch block, this
  // would end the program.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

class StopWatch final : public DecodeWatch {
 public:
  explicit StopWatch(const std::atomic<bool>& stop) : stop_(stop) {}
  bool stopRequested() const override { return stop_; }
  void progress(double) override {}

 private:
  // A reference, so a stop set during the decode is seen at the next query; the flag must outlive
  // the watch.
  const std::atomic<bool>& stop_;
};

}  // namespace

std::int32_t keptPlayLength(double seconds) {
  // Zero stands for an unknown length: NaN, infinity and negative values all end here.
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  // Halves round up: 215.5 gives 216, 0.4 gives 0. The limit is applied before the cast, because
  // converting a double beyond the integer's range is undefined.
  const double rounded = std::floor(seconds + 0.5);
  return rounded >= std::numeric_limits<std::int32_t>::max()
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(rounded);
}

// ---- the module's notifier ----

void OutcomeCollector::arm(std::uint32_t token) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  token_ = token;
  // Clears the previous run's outcome, so kind none after disarm means that the module reported
  // nothing this time.
  outcome_ = MeasurementOutcome{};
}

MeasurementOutcome OutcomeCollector::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  return outcome_;
}

void OutcomeCollector::record(MeasurementOutcome outcome) {
  std::lock_guard lock(mutex_);
  // The first outcome wins: after tempoFound(128), a noTempo in the same run is logged and
  // dropped. Late notifications, after disarm, are dropped too.
  if (!armed_ || outcome_.kind != MeasurementOutcome::Kind::none) {
    platform::logWarning("tempo module: a notification outside its measurement was ignored");
    return;
  }
  outcome_ = outcome;
}

void OutcomeCollector::tempoFound(float bpm) { record({MeasurementOutcome::Kind::tempo, bpm, 0}); }

void OutcomeCollector::noTempo(std::int32_t) {
  record({MeasurementOutcome::Kind::noTempo, 0.0f, 0});
}

void OutcomeCollector::analysisCancelled(std::int32_t) {
  record({MeasurementOutcome::Kind::cancelled, 0.0f, 0});
}

void OutcomeCollector::analysisFailed(std::int32_t, std::int32_t code) {
  record({MeasurementOutcome::Kind::failed, 0.0f, code});
}

void OutcomeCollector::analysisProgress(std::int32_t, std::int32_t percent) {
  if (!progress_) return;
  std::uint32_t token = 0;
  {
    std::lock_guard lock(mutex_);
    // Progress after the outcome is dropped without a warning, unlike a second outcome.
    if (!armed_ || outcome_.kind != MeasurementOutcome::Kind::none) return;
    token = token_;
  }
  // Called with the lock released, so a slow progress handler does not hold up the other
  // notifications.
  progress_(token, percent);
}

// ---- the stages ----

TrackMeasurement::TrackMeasurement(const core::TagReader& tags, library::TrackLibrary& library,
                                   std::string sourcePath)
    : tagReader_(&tags),
      library_(&library),
      sourcePath_(std::move(sourcePath)) {}

// Empty when the tags are not enough to identify the track. An exception from the tag reader
// passes to the caller here, unlike in the stages below.
std::string TrackMeasurement::tagIdentity() {
  if (!tags_) tags_ = tagReader_->readTrackTags(sourcePath_, true);
  return core::hasTagIdentity(*tags_) ? core::trackIdentity(*tags_) : std::string();
}

std::optional<TrackResult> TrackMeasurement::lookUp() {
  try {
    if (!tags_) tags_ = tagReader_->readTrackTags(sourcePath_, true);
    if (const auto stored = library::storedTempo(*library_, *tags_, sourcePath_)) {
      return TrackResult{Status::known, Stage::none, *stored};
    }
    return std::nullopt;
  } catch (...) {
    platform::logError("measuring ", sourcePath_, ": the library lookup failed: ", caughtText());
    // A failed lookup ends the run instead of counting as "not known", which could get a track
    // measured again though its tempo is stored.
    return TrackResult{Status::failed, Stage::lookup};
  }
}

std::optional<TrackResult> TrackMeasurement::decode(const std::string& workFile,
                                                    const std::atomic<bool>& stop) const {
  try {
    StopWatch watch(stop);
    switch (decodeToWorkFile(sourcePath_, workFile, watch)) {
      case DecodeOutcome::finished: return std::nullopt;
      case DecodeOutcome::stopped: return TrackResult{Status::cancelled, Stage::decode};
      // Shares the failed result at the end with the exception path.
      case DecodeOutcome::failed: break;
      case DecodeOutcome::protectedAudio:
        return TrackResult{Status::failed, Stage::decode, 0.0, true};
    }
  } catch (...) {
    platform::logError("measuring ", sourcePath_, ": the decode failed: ", caughtText());
  }
  return TrackResult{Status::failed, Stage::decode};
}

TrackResult TrackMeasurement::measure(TempoDetector& detector, const std::string& workFile,
                                      bool store, std::uint32_t progressToken) {
  // Must come before analyseFile, which reports while it runs; an outcome sent to an unarmed
  // collector is lost.
  detector.outcomes.arm(progressToken);
  std::int32_t playLength = 0;
  bool threw = false;
  try {
    detector.processor.analyseFile(workFile.c_str());
    // Starts at 0, so a module that leaves it unset gives an unknown length.
    double seconds = 0.0;
    detector.processor.getPlayLength(&seconds);
    playLength = keptPlayLength(seconds);
    detector.processor.concludeRun(100);
    detector.processor.endRun();
  } catch (...) {
    threw = true;
    platform::logError("tempo module: the measurement of ", sourcePath_, " failed: ", caughtText());
  }
  // Disarmed only after getPlayLength (the module reports before analyseFile returns), so the
  // play length stored with the tempo is this file's.
  const MeasurementOutcome outcome = detector.outcomes.disarm();
  // An exception outweighs any outcome notified before it. The collector is already disarmed on
  // this path as well.
  if (threw) return {Status::failed, Stage::measure};
  using Kind = MeasurementOutcome::Kind;
  switch (outcome.kind) {
    case Kind::tempo:
      // A tempo of 0, below 0, NaN or infinity counts as no tempo found, not as a failure, and
      // never reaches the library.
      if (!(std::isfinite(outcome.bpm) && outcome.bpm > 0.0f)) return {Status::noTempo};
      if (!store) return {Status::measured, Stage::none, outcome.bpm};
      return storeTempo(detector, outcome.bpm, playLength);
    case Kind::noTempo: return {Status::noTempo};
    case Kind::cancelled: return {Status::cancelled, Stage::measure};
    case Kind::failed:
      platform::logWarning("tempo module: ", sourcePath_, " could not be measured (code ",
                           outcome.code, ")");
      return {Status::failed, Stage::measure};
    case Kind::none: break;
  }
  platform::logError("tempo module: no result for ", sourcePath_);
  return {Status::failed, Stage::measure};
}

TrackResult TrackMeasurement::storeTempo(TempoDetector& detector, float bpm,
                                         std::int32_t playLength) {
  try {
    // A tempo a person set for this file (its tags changed since, so the identity did not find
    // it) stays: the measurement neither replaces it nor flags it again.
    if (const std::optional<double> kept = library::personalTempo(*library_, sourcePath_)) {
      platform::logInfo("measuring ", sourcePath_, ": kept the tempo a person set, ", *kept);
      return {Status::known, Stage::none, static_cast<float>(*kept)};
    }
    // Still empty when no lookup came before this measurement.
    if (!tags_) tags_ = tagReader_->readTrackTags(sourcePath_, true);
    // Read before the transaction opens, so parsing the file does not prolong it.
    const auto tagTempo = readTagTempo(sourcePath_);
    // The track, its confidence and how its tempo was set in one transaction: one set of disk
    // syncs per track, and no reader sees the tempo without the rest.
    library_->inTransaction([&] {
      library::insertDetectedTrack(*library_, *tags_ + "|b" + core::formatF(bpm), sourcePath_,
                                   playLength);
      // Asks the processor about the measurement just made, so it must run before this detector
      // analyses another file. It logs standard exceptions itself, so a confidence that cannot be
      // kept does not by itself undo the tempo.
      keepTempoReport(*library_, sourcePath_, detector.processor, detector.tempoReport);
      library::noteMeasured(*library_, sourcePath_, tagTempo);
    });
  } catch (...) {
    platform::logError("measuring ", sourcePath_, ": storing the tempo failed: ", caughtText());
    // Carries the measured tempo even though it was not stored.
    return {Status::failed, Stage::store, bpm};
  }
  return {Status::measured, Stage::none, bpm};
}

TrackResult TrackMeasurement::measureWhole(TempoDetector& detector, const std::string& workFile,
                                           const std::atomic<bool>& stop) {
  // Cheapest stage first: a track the library knows costs neither a decode nor an analysis.
  if (auto answered = lookUp()) return *answered;
  if (auto ended = decode(workFile, stop)) return *ended;
  return measure(detector, workFile, true);
}

}  // namespace pulsewright::scan
