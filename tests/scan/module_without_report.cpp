// A tempo module as modules were before the confidence report: only GetAudioProcessor (and the
// factories), no GetTempoReport. Every measurement finds 120 BPM.

#include <memory>

#include "scan/audio_processor.h"

namespace {

class FixedProcessor final : public pulsewright::scan::AudioProcessor {
 public:
  void setNotifier(pulsewright::scan::DetectionNotifier* notifier) override { notifier_ = notifier; }
  void analyseFile(const char*) override {
    if (notifier_ != nullptr) notifier_->tempoFound(120.0f);
  }
  void endRun() override {}
  void concludeRun(std::int32_t) override {}
  void getPlayLength(double* seconds) override { *seconds = 10.0; }
  virtual ~FixedProcessor() = default;

 private:
  pulsewright::scan::DetectionNotifier* notifier_ = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) pulsewright::scan::AudioProcessor* GetAudioProcessor() {
  static FixedProcessor processor;
  return &processor;
}
