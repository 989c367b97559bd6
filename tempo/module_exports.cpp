// The module's three exported entry points; everything else in the module is hidden.

#include <exception>
#include <memory>

#include "scan/audio_processor.h"
#include "tempo/tempo_processor.h"

#define PULSEWRIGHT_EXPORT extern "C" __attribute__((visibility("default")))

using pulsewright::scan::AudioProcessor;
using pulsewright::tempo::TempoProcessor;

// The host's processor: made on first use, owned by the module, never freed by the host.
PULSEWRIGHT_EXPORT AudioProcessor* GetAudioProcessor() {
  try {
    static TempoProcessor processor;
    return &processor;
  } catch (...) {
    return nullptr;
  }
}

// An independent processor (one per batch worker); free it with DestroyAudioProcessor.
PULSEWRIGHT_EXPORT AudioProcessor* CreateAudioProcessor() {
  try {
    return std::make_unique<TempoProcessor>().release();
  } catch (...) {
    return nullptr;
  }
}

PULSEWRIGHT_EXPORT void DestroyAudioProcessor(AudioProcessor* processor) {
  // Only processors made by CreateAudioProcessor come here; they are TempoProcessors.
  std::unique_ptr<TempoProcessor> owned(static_cast<TempoProcessor*>(processor));
}
