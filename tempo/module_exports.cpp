// The module's exported entry points (three, and the optional GetTempoReport); everything else in
// the module is hidden.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "tempo/tempo_processor.h"
#include "tempo_api/audio_processor.h"

// Windows takes the exports from exports.def instead.
#if defined(_WIN32)
#define PULSEWRIGHT_EXPORT extern "C"
#else
#define PULSEWRIGHT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using pulsewright::tempo::TempoProcessor;
using pulsewright::tempo_api::AudioProcessor;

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

// The confidence and steadiness of the processor's last measurement (see
// tempo_api/audio_processor.h).
PULSEWRIGHT_EXPORT std::int32_t GetTempoReport(AudioProcessor* processor,
                                               pulsewright::tempo_api::TempoReport* report) {
  if (processor == nullptr || report == nullptr || report->size < sizeof(std::uint32_t)) return 0;
  // Every processor this module hands out is a TempoProcessor.
  const std::optional<pulsewright::tempo_api::TempoReport> last =
      static_cast<TempoProcessor*>(processor)->lastReport();
  if (!last) return 0;
  const std::uint32_t size = report->size;
  std::memcpy(report, &*last, std::min<std::size_t>(size, sizeof *last));
  report->size = static_cast<std::uint32_t>(std::min<std::size_t>(size, sizeof *last));
  return 1;
}
