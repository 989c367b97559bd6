// The tempo module's WAV reader on any file: it must fail cleanly or give samples in [-1, 1].

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tempo/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = pulsewright::fuzz::writeScratchFile("input.wav", data, size);
  const pulsewright::tempo::WavReadResult result = pulsewright::tempo::readWav(path);
  if (result.ok) {
    if (result.audio.sampleRate <= 0 || result.audio.channels <= 0) std::abort();
    for (const float sample : result.audio.samples) {
      if (!(std::fabs(sample) <= 1.0f + 1e-6f)) std::abort();
    }
  }
  return 0;
}
