// The FFT behind every spectrum of the tempo method, against the DFT's definition.

#include "tempo/real_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pulsewright::tempo {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// X[k] = sum over n of x[n] e^(-2 pi i k n / N), for k = 0 .. N/2.
std::vector<std::complex<double>> definitionDft(const std::vector<float>& x) {
  // The input is real, so the bins above N/2 are conjugates of those below and are left out: 16
  // samples give 9 bins.
  const std::size_t n = x.size();
  std::vector<std::complex<double>> bins(n / 2 + 1);
  for (std::size_t k = 0; k < bins.size(); ++k) {
    for (std::size_t t = 0; t < n; ++t) {
      // Summed in double, so the reference's own rounding stays far below the tolerance of the
      // comparison.
      bins[k] += static_cast<double>(x[t]) *
                 std::polar(1.0, -kTwoPi * static_cast<double>(k * t) / static_cast<double>(n));
    }
  }
  return bins;
}

// Calls at once per sample with a phase that runs from 0 up to, but not including, 2 pi. A cosine
// of 3 * phase thus makes three whole periods and falls into bin 3 alone. The index lets impulses
// and alternating signs be exact.
std::vector<float> sampled(std::size_t size, double (*at)(double phase, std::size_t index)) {
  std::vector<float> x(size);
  for (std::size_t i = 0; i < size; ++i) {
    x[i] = static_cast<float>(at(kTwoPi * static_cast<double>(i) / static_cast<double>(size), i));
  }
  return x;
}

// Fills the plan's own input buffer, transforms it and compares each bin with definitionDft. x
// must be as long as the plan's size, because the copy isn't bounded by the buffer.
void expectTransformMatches(RealFft& fft, const std::vector<float>& x) {
  std::span<float> input = fft.input();
  std::copy(x.begin(), x.end(), input.begin());
  const std::span<const std::complex<float>> bins = fft.transform();
  const std::vector<std::complex<double>> expected = definitionDft(x);
  // Ends this helper on a mismatch, before the loop could index past the end of expected.
  ASSERT_EQ(bins.size(), expected.size());
  for (std::size_t k = 0; k < bins.size(); ++k) {
    SCOPED_TRACE("bin " + std::to_string(k));
    // The tolerance grows with the size, as the bins can: 0.0016 for 16 samples, 0.0256 for 256.
    EXPECT_NEAR(bins[k].real(), expected[k].real(), 1e-4 * static_cast<double>(x.size()));
    EXPECT_NEAR(bins[k].imag(), expected[k].imag(), 1e-4 * static_cast<double>(x.size()));
  }
}

TEST(RealFft, TransformsAsTheDefinitionOfTheDft) {
  struct Case {
    const char* name;
    std::size_t size;
    double (*at)(double phase, std::size_t index);
  };
  // The impulse gives 1 in every bin, and the delayed one keeps that magnitude but turns the
  // phase, which shows a wrong sign in the exponent. The constant gives 0.5 * 32 = 16 in bin 0,
  // and the alternating signs give 64 in the last bin, 32.
  const Case cases[] = {
      {"an impulse", 16, [](double, std::size_t i) { return i == 0 ? 1.0 : 0.0; }},
      {"a delayed impulse", 16, [](double, std::size_t i) { return i == 3 ? 1.0 : 0.0; }},
      {"a constant", 32, [](double, std::size_t) { return 0.5; }},
      {"a cosine in bin 3", 32, [](double phase, std::size_t) { return std::cos(3 * phase); }},
      {"a sine at Nyquist's neighbour", 64,
       [](double phase, std::size_t) { return std::sin(31 * phase); }},
      {"alternating signs (Nyquist)", 64,
       [](double, std::size_t i) { return i % 2 == 0 ? 1.0 : -1.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealFft fft(c.size);
    EXPECT_EQ(fft.size(), c.size);
    expectTransformMatches(fft, sampled(c.size, c.at));
  }
}

// Planned once, used for frame after frame: each transform sees only its own input.
TEST(RealFft, EachTransformOfOnePlanSeesItsOwnInput) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  // Made outside the loop on purpose, so that anything left from one frame would disturb the next.
  RealFft fft(256);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    std::vector<float> x(256);
    for (float& v : x) v = uniform(random);
    expectTransformMatches(fft, x);
  }
}

TEST(RealFft, RefusesSizesThatAreNoPowerOfTwoFromSixteen) {
  // 1 and 8 are powers of two but below 16; 24 and 1000 are large enough but no powers of two.
  for (std::size_t size : {0u, 1u, 8u, 24u, 1000u}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(RealFft{size}, std::invalid_argument);
  }
}

TEST(RealFft, NearestPowerOfTwoIsNearestInOctaves) {
  struct Case {
    double value;
    std::size_t expected;
  };
  // In octaves the border between 16 and 32 is 16 * sqrt(2), about 22.6, so 22 goes down and 23
  // up; by plain distance 23 would go to 16. Likewise 1400 and 1500 lie on either side of about
  // 1448. Values below 16, even 0, give 16.
  const Case cases[] = {{0.0, 16},      {3.0, 16},      {16.0, 16},     {22.0, 16},    {23.0, 32},
                        {1023.1, 1024}, {1400.0, 1024}, {1500.0, 2048}, {4101.3, 4096}};
  for (const Case& c : cases) EXPECT_EQ(nearestPowerOfTwo(c.value), c.expected) << c.value;
}

// Periodic Hann: zero at the start, one at the middle, symmetric about it, and summing to N/2
// (the scale every spectrum here divides by).
TEST(RealFft, HannWindowIsPeriodic) {
  const std::vector<float> window = hannWindow(64);
  ASSERT_EQ(window.size(), 64u);
  EXPECT_FLOAT_EQ(window[0], 0.0f);
  // A symmetric window of 64 would peak between samples 31 and 32 and not reach one at either.
  EXPECT_FLOAT_EQ(window[32], 1.0f);
  double sum = 0.0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    // Sample 0 is skipped because its partner would be window[64], one past the end.
    if (i > 0) {
      EXPECT_NEAR(window[i], window[64 - i], 1e-6) << i;
    }
    sum += window[i];
  }
  EXPECT_NEAR(sum, 32.0, 1e-4);
}

}  // namespace
}  // namespace pulsewright::tempo
