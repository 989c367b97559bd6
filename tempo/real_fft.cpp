#include "tempo/real_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

namespace pulsewright::tempo {
namespace {

std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::size_t nearestPowerOfTwo(double value) {
  const double exponent = std::round(std::log2(std::max(value, 16.0)));
  return static_cast<std::size_t>(1) << static_cast<int>(exponent);
}

std::vector<float> hannWindow(std::size_t size) {
  std::vector<float> window(size);
  for (std::size_t i = 0; i < size; ++i) {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size);
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  return window;
}

struct RealFft::Plan {
  fftwf_plan plan = nullptr;
};

RealFft::RealFft(std::size_t size) : size_(size), plan_(std::make_unique<Plan>()) {
  if (size < 16 || (size & (size - 1)) != 0) {
    throw std::invalid_argument("FFT size must be a power of two >= 16, not " +
                                std::to_string(size));
  }
  std::lock_guard lock(plannerMutex());
  input_ = fftwf_alloc_real(size);
  output_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(size / 2 + 1));
  if (input_ == nullptr || output_ == nullptr) {
    fftwf_free(input_);
    fftwf_free(output_);
    throw std::bad_alloc();
  }
  // FFTW_ESTIMATE: deterministic, needs no timing runs, and at these sizes within a few per cent
  // of a measured plan.
  plan_->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(size), input_,
                                      reinterpret_cast<fftwf_complex*>(output_),
                                      FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  if (plan_->plan == nullptr) {
    fftwf_free(input_);
    fftwf_free(output_);
    throw std::runtime_error("FFTW could not plan a transform of size " + std::to_string(size));
  }
}

RealFft::~RealFft() {
  std::lock_guard lock(plannerMutex());
  fftwf_destroy_plan(plan_->plan);
  fftwf_free(input_);
  fftwf_free(output_);
}

std::span<const std::complex<float>> RealFft::transform() {
  fftwf_execute(plan_->plan);
  return {output_, size_ / 2 + 1};
}

}  // namespace pulsewright::tempo
