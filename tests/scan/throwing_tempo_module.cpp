// A tempo module whose measurement throws something that is no std::exception, as a faulty
// module of another make might: the host must survive it and report the track as failed.

#include <memory>

#include "tempo_api/audio_processor.h"

namespace {

class ThrowingProcessor final : public pulsewright::tempo_api::AudioProcessor {
 public:
  void setNotifier(pulsewright::tempo_api::DetectionNotifier*) override {}
  void analyseFile(const char*) override { throw 42; }
  void endRun() override {}
  void concludeRun(std::int32_t) override {}
  void getPlayLength(double* seconds) override { *seconds = 0.0; }
};

}  // namespace

#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

TEST_MODULE_EXPORT pulsewright::tempo_api::AudioProcessor* GetAudioProcessor() {
  static ThrowingProcessor processor;
  return &processor;
}

TEST_MODULE_EXPORT pulsewright::tempo_api::AudioProcessor* CreateAudioProcessor() {
  return std::make_unique<ThrowingProcessor>().release();
}

TEST_MODULE_EXPORT void DestroyAudioProcessor(pulsewright::tempo_api::AudioProcessor* processor) {
  std::unique_ptr<ThrowingProcessor> owned(static_cast<ThrowingProcessor*>(processor));
}
