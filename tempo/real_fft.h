#pragma once
// A forward real-to-complex FFT of one fixed size, backed by FFTW (single precision).
//
// FFTW's planner is not thread-safe, so every plan is made and destroyed under one process-wide
// lock; executing a plan is thread-safe. Make one RealFft per size and per processor, once, and
// call transform() for every frame: planning is far dearer than a transform.
//
// A RealFft is used by one thread at a time (its buffers are its own).

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace pulsewright::tempo {

// The power of two nearest to value (in octaves), at least 16: an FFT size for a window length.
std::size_t nearestPowerOfTwo(double value);
// A periodic Hann window of `size` samples, the analysis window of every spectrum here.
std::vector<float> hannWindow(std::size_t size);

class RealFft {
 public:
  explicit RealFft(std::size_t size);  // size: a power of two >= 16; throws on any other
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return size_; }
  // The input buffer (size() floats) to fill before transform(); transform() may overwrite it.
  std::span<float> input() { return {input_.get(), size_}; }
  // Transforms input() into size()/2 + 1 complex bins, valid until the next transform().
  std::span<const std::complex<float>> transform();

 private:
  // FFTW's buffers are aligned for its SIMD code: allocated by fftwf_malloc, freed by fftwf_free.
  struct FftwFree {
    void operator()(void* memory) const noexcept;
  };
  struct Plan;  // FFTW's plan, made and destroyed under the planner's lock

  std::size_t size_;
  std::unique_ptr<float[], FftwFree> input_;
  std::unique_ptr<std::complex<float>[], FftwFree> output_;
  std::unique_ptr<Plan> plan_;  // declared last: destroyed before the buffers it transforms
};

}  // namespace pulsewright::tempo
