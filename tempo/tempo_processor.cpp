#include "tempo/tempo_processor.h"

#include <string>

#include "tempo/wav_reader.h"

namespace pulsewright::tempo {
namespace {

// Shares of the progress scale: reading the file, then the estimate.
constexpr int kReadPercent = 10;

tempo_api::TempoReport reportOf(const TempoEstimate& estimate, const std::vector<float>& beats) {
  tempo_api::TempoReport report;
  report.confidence = static_cast<float>(estimate.confidence);
  report.flags = (estimate.needsCheck ? tempo_api::kTempoNeedsCheck : 0) |
                 (estimate.unsteady ? tempo_api::kTempoUnsteady : 0);
  report.lowBpm = static_cast<float>(estimate.lowBpm);
  report.highBpm = static_cast<float>(estimate.highBpm);
  report.firstBeat = static_cast<float>(estimate.firstBeat);
  report.beatPeriod = static_cast<float>(estimate.beatPeriod);
  report.beatCount = static_cast<std::int32_t>(beats.size());
  report.beats = beats.empty() ? nullptr : beats.data();
  return report;
}

}  // namespace

void TempoProcessor::setNotifier(tempo_api::DetectionNotifier* notifier) { notifier_ = notifier; }

void TempoProcessor::progress(int percent) {
  // Only rising values are reported, so the host's bar never steps back.
  if (notifier_ == nullptr || percent <= lastPercent_) return;
  lastPercent_ = percent;
  notifier_->analysisProgress(0, percent);
}

void TempoProcessor::analyseFile(const char* wavPath) {
  // Nothing may leave the module through its C interface: the host was built apart from it and
  // cannot be relied on to unwind through it. A failure of any kind (memory for a huge file, say)
  // ends the measurement with analysisFailed like any other.
  try {
    measure(wavPath);
  } catch (...) {
    playLength_ = 0.0;
    if (notifier_ != nullptr)
      notifier_->analysisFailed(0, static_cast<std::int32_t>(tempo_api::AnalysisError::internal));
  }
}

void TempoProcessor::measure(const char* wavPath) {
  playLength_ = 0.0;
  lastPercent_ = -1;
  report_.reset();
  beats_.clear();
  progress(0);
  WavOpenResult wav = openWav(wavPath != nullptr ? std::string(wavPath) : std::string());
  if (!wav.stream) {
    if (notifier_ != nullptr) notifier_->analysisFailed(0, static_cast<std::int32_t>(wav.error));
    return;
  }
  progress(kReadPercent);

  // The file is read as the estimate goes: it never lies in memory whole.
  TempoEstimate estimate = estimator_.estimate(*wav.stream, [this](int percent) {
    progress(kReadPercent + percent * (100 - kReadPercent) / 100);
  });
  playLength_ = estimate.seconds;
  beats_.assign(estimate.beats.begin(), estimate.beats.end());
  if (estimate.hasTempo) report_ = reportOf(estimate, beats_);
  progress(100);
  if (notifier_ == nullptr) return;
  if (estimate.hasTempo) {
    notifier_->tempoFound(static_cast<float>(estimate.bpm));
  } else {
    notifier_->noTempo(0);
  }
}

void TempoProcessor::endRun() {
  playLength_ = 0.0;
  lastPercent_ = -1;
}

void TempoProcessor::concludeRun(std::int32_t /*percent*/) { lastPercent_ = -1; }

void TempoProcessor::getPlayLength(double* seconds) {
  if (seconds != nullptr) *seconds = playLength_;
}

}  // namespace pulsewright::tempo
