// The tempo module's WAV reader on any file: it must fail cleanly or stream samples in [-1, 1],
// and read the same samples again after a rewind.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tempo/wav_reader.h"

namespace {

// Reads the whole stream; aborts on a sample outside [-1, 1] or more samples than it expects.
std::uint64_t readAll(pulsewright::tempo::WavStream& stream) {
  std::array<float, 4096> block{};
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = stream.read(block);
    for (std::size_t i = 0; i < got; ++i) {
      if (!(std::fabs(block[i]) <= 1.0f + 1e-6f)) std::abort();
    }
    total += got;
    if (total > stream.expectedSamples()) std::abort();
    if (got < block.size()) return total;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = pulsewright::fuzz::writeScratchFile("input.wav", data, size);
  pulsewright::tempo::WavOpenResult result = pulsewright::tempo::openWav(path);
  if (!result.stream) return 0;
  if (result.stream->sampleRate() <= 0 || result.stream->channels() <= 0) std::abort();
  const std::uint64_t first = readAll(*result.stream);
  if (result.stream->rewind() && readAll(*result.stream) != first) std::abort();
  return 0;
}
