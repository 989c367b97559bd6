#pragma once
// One track's measurement, the same for the tempo request (scan/detection_run.h) and the
// library-wide measurement (scan/library_measure.h): the library's answer for the track's
// identity, the decode into a work file, the tempo module's call order, and the storing of the
// tempo (Detection 1, with the measurement's confidence when the module reports it:
// library/tempo_checks.h).
//
// Every stage catches whatever is thrown inside it, of any type, logs it and reports it as a
// failure of this track at that stage: neither a faulty module nor a failing library ends the
// caller's run.
//
// The tempo request decodes with its own decoders (their progress belongs to its page events),
// so the stages are offered one by one as well as whole (measureWhole).
//
// Threads: a TrackMeasurement belongs to one thread at a time and may be handed on (the tempo
// request looks up on the window thread and measures on a worker). The stages that use the
// module run on the thread that owns its processor for the measurement. The tag reader and the
// library may be used from several threads at once (core/host.h, library/track_library.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/host.h"
#include "library/track_library.h"
#include "scan/tempo_module.h"

namespace pulsewright::scan {

// The play length kept for the library: seconds rounded half up, 0 for anything not a length.
std::int32_t keptPlayLength(double seconds);

// The module's final notification for one measurement.
struct MeasurementOutcome {
  enum class Kind { none, tempo, noTempo, cancelled, failed } kind = Kind::none;
  float bpm = 0.0f;
  std::int32_t code = 0;
};

// The module's notifier: keeps the first final notification of the measurement under way and
// ignores (and logs) every notification outside it, so that a module reporting twice or late
// cannot give one track's answer to another.
//
// Threads: arm and disarm on the measuring thread; the notifications may come from any thread.
class OutcomeCollector final : public DetectionNotifier {
 public:
  // Called for each analysisProgress between arm and the final notification, with the token given
  // to arm, on the module's thread and outside the collector's lock.
  using ProgressFn = std::function<void(std::uint32_t token, std::int32_t percent)>;

  explicit OutcomeCollector(ProgressFn progress = {}) : progress_(std::move(progress)) {}

  // Begins a measurement: forgets the last outcome and takes notifications.
  void arm(std::uint32_t token);
  // Ends it: the first final notification since arm (Kind::none when there was none); later
  // notifications are ignored until the next arm.
  MeasurementOutcome disarm();

  void tempoFound(float bpm) override;
  void analysisProgress(std::int32_t unused, std::int32_t percent) override;
  void analysisCancelled(std::int32_t unused) override;
  void noTempo(std::int32_t unused) override;
  void analysisFailed(std::int32_t unused, std::int32_t code) override;

 private:
  void record(MeasurementOutcome outcome);

  const ProgressFn progress_;
  std::mutex mutex_;
  bool armed_ = false;
  std::uint32_t token_ = 0;
  MeasurementOutcome outcome_;
};

// What became of one track.
struct TrackResult {
  enum class Status { known, measured, noTempo, failed, cancelled };
  // Where the track's measurement ended early (failed or cancelled).
  enum class Stage { none, lookup, decode, measure, store };

  Status status = Status::failed;
  Stage stage = Stage::none;
  // known, measured, and a tempo measured that could not be stored (failed at Stage::store).
  double bpm = 0.0;
  // Failed at Stage::decode because the audio is encrypted (DRM).
  bool protectedAudio = false;

  bool operator==(const TrackResult&) const = default;
};

// A processor and its collector (set as the processor's notifier), with the module's optional
// confidence report; used by one thread at a time.
struct TempoDetector {
  AudioProcessor& processor;
  OutcomeCollector& outcomes;
  GetTempoReportFn tempoReport = nullptr;
};

class TrackMeasurement {
 public:
  TrackMeasurement(const core::TagReader& tags, library::TrackLibrary& library,
                   std::string sourcePath);

  const std::string& sourcePath() const { return sourcePath_; }

  // The identity of the track's tags (read now with the album, and kept for lookUp and the
  // store), or empty text when they have none and the track is known by its path alone. Raises
  // what the tag reader raises.
  std::string tagIdentity();

  // Reads the tags (with the album) and asks the library for the track's tempo, by identity or,
  // without one, by exact path (library::storedTempo). Known, or failed at Stage::lookup; nullopt
  // when the track is to be measured.
  std::optional<TrackResult> lookUp();

  // Decodes the file into workFile with decodeToWorkFile, ending when stop becomes true.
  // Cancelled or failed at Stage::decode; nullopt when workFile holds the audio.
  std::optional<TrackResult> decode(const std::string& workFile,
                                    const std::atomic<bool>& stop) const;

  // Has the module measure workFile in its call order (analyseFile, getPlayLength,
  // concludeRun(100), endRun), the collector armed with progressToken, and, when store is true
  // and a tempo was found, stores it with the tags read by lookUp (read now when lookUp did not
  // read them). A tempo that is not a positive number counts as none; a module that throws has
  // failed, whatever it reported before.
  TrackResult measure(TempoDetector& detector, const std::string& workFile, bool store,
                      std::uint32_t progressToken = 0);

  // lookUp, decode and measure (storing), on the calling thread.
  TrackResult measureWhole(TempoDetector& detector, const std::string& workFile,
                           const std::atomic<bool>& stop);

 private:
  TrackResult storeTempo(TempoDetector& detector, float bpm, std::int32_t playLength);

  const core::TagReader* tagReader_;
  library::TrackLibrary* library_;
  std::string sourcePath_;
  std::optional<std::string> tags_;
};

}  // namespace pulsewright::scan
