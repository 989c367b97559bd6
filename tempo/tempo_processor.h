#pragma once
// The module's AudioProcessor: reads the WAV work file and measures its tempo.
//
// Threads: a processor is used by one thread at a time (the host's detection worker, or one batch
// worker per processor). Independent processors may run at the same time on different threads.
// Notifications are made on the calling thread, before analyseFile returns.

#include <cstdint>
#include <optional>
#include <vector>

#include "tempo/tempo_estimator.h"
#include "tempo_api/audio_processor.h"

namespace pulsewright::tempo {

class TempoProcessor final : public tempo_api::AudioProcessor {
 public:
  TempoProcessor() = default;
  virtual ~TempoProcessor() = default;

  void setNotifier(tempo_api::DetectionNotifier* notifier) override;
  // Reports analysisProgress (rising from 0 to 100), then exactly one of tempoFound (a tempo),
  // noTempo (silence or no beat) or analysisFailed (the file cannot be read as WAV; the code is an
  // AnalysisError; AnalysisError::internal when the measurement itself failed). Never throws. With
  // no notifier it measures silently.
  void analyseFile(const char* wavPath) override;
  void endRun() override;
  void concludeRun(std::int32_t percent) override;
  // The length in seconds of the last file analysed; 0 after a failure or after endRun.
  void getPlayLength(double* seconds) override;
  // The confidence, steadiness and beats of the last analyseFile that found a tempo; nothing after
  // one that found none or failed. Its beats stay valid until the next analyseFile.
  std::optional<tempo_api::TempoReport> lastReport() const { return report_; }

 private:
  void measure(const char* wavPath);
  void progress(int percent);

  tempo_api::DetectionNotifier* notifier_ = nullptr;
  TempoEstimator estimator_;
  double playLength_ = 0.0;
  int lastPercent_ = -1;
  std::optional<tempo_api::TempoReport> report_;
  std::vector<float> beats_;  // the beats report_ points to
};

}  // namespace pulsewright::tempo
