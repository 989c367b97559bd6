/*
 * Copies in-memory samples to the caller, at most what remains, so reads at the end give 0 until
 * rewind.
 */
#include "tempo/audio_source.h"

#include <algorithm>

namespace pulsewright::tempo {

std::size_t SpanSource::read(std::span<float> out) {
  const std::size_t count = std::min(out.size(), samples_.size() - position_);
  std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
  position_ += count;
  return count;
}

}  // namespace pulsewright::tempo
