// A tempo module as modules were before the confidence report: only GetAudioProcessor (and the
// factories), no GetTempoReport. Every measurement finds 120 BPM.

#include <memory>

#include "tempo_api/audio_processor.h"

namespace {

class FixedProcessor final : public pulsewright::tempo_api::AudioProcessor {
 public:
  void setNotifier(pulsewright::tempo_api::DetectionNotifier* notifier) override {
    notifier_ = notifier;
  }
  void analyseFile(const char*) override {
    if (notifier_ != nullptr) notifier_->tempoFound(120.0f);
  }
  void endRun() override {}
  void concludeRun(std::int32_t) override {}
  void getPlayLength(double* seconds) override { *seconds = 10.0; }
  virtual ~FixedProcessor() = default;

 private:
  pulsewright::tempo_api::DetectionNotifier* notifier_ = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) pulsewright::tempo_api::AudioProcessor*
GetAudioProcessor() {
  static FixedProcessor processor;
  return &processor;
}
