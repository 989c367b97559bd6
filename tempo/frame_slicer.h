#pragma once
// Cuts a stream of samples into overlapping analysis windows: window k covers samples
// k*hop .. k*hop+size-1, and is handed over as soon as its last sample has arrived. Only the
// samples of windows not yet complete are kept.

#include <cstddef>
#include <span>
#include <vector>

namespace pulsewright::tempo {

class FrameSlicer {
 public:
  FrameSlicer(std::size_t size, std::size_t hop) : size_(size), hop_(hop) {
    buffer_.reserve(2 * size);
  }

  // Calls frame(const float* window) with size() samples for every window these samples complete.
  template <typename Frame>
  void push(std::span<const float> samples, Frame&& frame) {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    std::size_t start = 0;
    while (buffer_.size() - start >= size_) {
      frame(buffer_.data() + start);
      start += hop_;
    }
    // hop <= size, so start never passes the end of the buffer.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
  }

  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::size_t hop_;
  std::vector<float> buffer_;
};

}  // namespace pulsewright::tempo
