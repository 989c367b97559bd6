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

// FFTW keeps what its planner computed (twiddle factors, wisdom) until fftwf_cleanup. The module
// is unloaded with dlclose, which would leave all of it allocated: it is freed as the module (or
// the program) ends. Made when the code is loaded, before any RealFft, so destroyed after them all.
struct PlannerCleanup {
  PlannerCleanup() = default;
  ~PlannerCleanup() { fftwf_cleanup(); }
  PlannerCleanup(const PlannerCleanup&) = delete;
  PlannerCleanup& operator=(const PlannerCleanup&) = delete;
};
const PlannerCleanup plannerCleanup;

}  // namespace

std::size_t nearestPowerOfTwo(double value) {
  const double exponent = std::round(std::log2(std::max(value, 16.0)));
  return static_cast<std::size_t>(1) << static_cast<int>(exponent);
}

std::vector<float> hannWindow(std::size_t size) {
  std::vector<float> window(size);
  for (std::size_t i = 0; i < size; ++i) {
    const double phase =
        2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size);
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  return window;
}

// FFTW promises thread safety only for executing a plan: its allocation is serialised too.
void RealFft::FftwFree::operator()(void* memory) const noexcept {
  std::lock_guard lock(plannerMutex());
  fftwf_free(memory);
}

struct RealFft::Plan {
  // Made under the planner's lock, which the caller holds. FFTW_ESTIMATE: deterministic, needs no
  // timing runs, and at these sizes within a few per cent of a measured plan.
  Plan(std::size_t size, float* input, std::complex<float>* output)
      : plan(fftwf_plan_dft_r2c_1d(static_cast<int>(size), input,
                                   reinterpret_cast<fftwf_complex*>(output),
                                   FFTW_ESTIMATE | FFTW_DESTROY_INPUT)) {}
  ~Plan() {
    if (plan == nullptr) return;
    std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(plan);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  fftwf_plan plan = nullptr;
};

RealFft::RealFft(std::size_t size) : size_(size) {
  if (size < 16 || (size & (size - 1)) != 0) {
    throw std::invalid_argument("FFT size must be a power of two >= 16, not " +
                                std::to_string(size));
  }
  // On a throw this lock is released before the members free what was made.
  std::lock_guard lock(plannerMutex());
  input_.reset(fftwf_alloc_real(size));
  output_.reset(reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(size / 2 + 1)));
  if (!input_ || !output_) throw std::bad_alloc();
  plan_ = std::make_unique<Plan>(size, input_.get(), output_.get());
  if (plan_->plan == nullptr) {
    throw std::runtime_error("FFTW could not plan a transform of size " + std::to_string(size));
  }
}

RealFft::~RealFft() = default;

std::span<const std::complex<float>> RealFft::transform() {
  fftwf_execute(plan_->plan);
  return {output_.get(), size_ / 2 + 1};
}

}  // namespace pulsewright::tempo
