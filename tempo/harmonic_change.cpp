#include "tempo/harmonic_change.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace pulsewright::tempo {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::size_t kClasses = 12;

std::size_t oddAtLeastThree(double value) {
  const auto n = static_cast<std::size_t>(std::max(3.0, std::round(value)));
  return n | 1u;
}

// Low-pass (Hann-windowed sinc, cut at 0.35 of the new rate) and keep every factor-th sample.
std::vector<float> decimate(std::span<const float> samples, std::size_t factor) {
  if (factor <= 1) return {samples.begin(), samples.end()};
  const std::size_t taps = 16 * factor;
  const double cutoff = 0.35 / static_cast<double>(factor);  // cycles per input sample
  std::vector<float> kernel(taps);
  double sum = 0.0;
  for (std::size_t k = 0; k < taps; ++k) {
    const double x = static_cast<double>(k) - 0.5 * static_cast<double>(taps - 1);
    const double sinc = x == 0.0 ? 1.0 : std::sin(kTwoPi * cutoff * x) / (std::numbers::pi * x) / (2.0 * cutoff);
    const double hann = 0.5 - 0.5 * std::cos(kTwoPi * (static_cast<double>(k) + 0.5) / static_cast<double>(taps));
    kernel[k] = static_cast<float>(sinc * hann);
    sum += sinc * hann;
  }
  for (float& k : kernel) k = static_cast<float>(k / sum);
  const std::size_t half = taps / 2;
  std::vector<float> out(samples.size() / factor);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::size_t centre = j * factor;
    float acc = 0.0f;
    if (centre >= half && centre + taps - half <= samples.size()) {
      // Eight running sums: independent additions the processor can overlap (taps is a multiple
      // of 16).
      const float* x = samples.data() + centre - half;
      std::array<float, 8> partial{};
      for (std::size_t k = 0; k < taps; k += 8) {
        for (std::size_t lane = 0; lane < 8; ++lane) partial[lane] += kernel[k + lane] * x[k + lane];
      }
      for (float value : partial) acc += value;
    } else {
      for (std::size_t k = 0; k < taps; ++k) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(centre + k) - static_cast<std::ptrdiff_t>(half);
        if (i >= 0 && static_cast<std::size_t>(i) < samples.size()) acc += kernel[k] * samples[static_cast<std::size_t>(i)];
      }
    }
    out[j] = acc;
  }
  return out;
}

// Median of values[i - length/2 .. i + length/2] for every i, the ends repeated (length odd).
// A sorted window is kept and updated by one removal and one insertion per step.
void runningMedian(const float* values, std::size_t count, std::size_t stride, std::size_t length,
                   float* out, std::size_t outStride, std::vector<float>& sorted) {
  const std::size_t half = length / 2;
  auto at = [&](std::ptrdiff_t i) {
    const std::ptrdiff_t clamped = std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(count) - 1);
    return values[static_cast<std::size_t>(clamped) * stride];
  };
  sorted.clear();
  for (std::size_t k = 0; k < length; ++k) sorted.push_back(at(static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(half)));
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      // Replace the value leaving the window by the one entering, shifting only the values
      // between their two places.
      const float leaving = at(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(half) - 1);
      const float entering = at(static_cast<std::ptrdiff_t>(i + half));
      auto slot = std::lower_bound(sorted.begin(), sorted.end(), leaving);
      if (entering > leaving) {
        while (slot + 1 != sorted.end() && *(slot + 1) < entering) {
          *slot = *(slot + 1);
          ++slot;
        }
      } else {
        while (slot != sorted.begin() && *(slot - 1) > entering) {
          *slot = *(slot - 1);
          --slot;
        }
      }
      *slot = entering;
    }
    out[i * outStride] = sorted[half];
  }
}

}  // namespace

HarmonicChange::HarmonicChange(const TempoParameters& parameters) : p_(parameters) {}
HarmonicChange::~HarmonicChange() = default;

void HarmonicChange::analyse(std::span<const float> samples, int sampleRate) {
  frames_ = 0;
  chroma_.clear();
  if (sampleRate <= 0) return;
  const double wanted = p_.harmonicRateFactor * p_.harmonicHighHz;
  const auto factor = static_cast<std::size_t>(std::max(1.0, std::floor(sampleRate / wanted)));
  const double rate = static_cast<double>(sampleRate) / static_cast<double>(factor);
  spectrogram(decimate(samples, factor), rate);
  if (frames_ == 0) return;
  separateAndFold(rate / static_cast<double>(fft_->size()));
}

void HarmonicChange::spectrogram(const std::vector<float>& decimated, double rate) {
  const std::size_t size = nearestPowerOfTwo(p_.harmonicWindowSeconds * rate);
  if (!fft_ || fft_->size() != size) {
    fft_ = std::make_unique<RealFft>(size);
    window_ = hannWindow(size);
  }
  const auto hop = static_cast<std::size_t>(std::max(1.0, std::round(p_.harmonicHopSeconds * rate)));
  frameRate_ = rate / static_cast<double>(hop);
  // The bins of the register, widened by half the percussive median's reach each side so that
  // the median at the register's edges sees the spectrum beyond them.
  const double binHz = rate / static_cast<double>(size);
  const double margin = 0.5 * p_.harmonicMedianHz;
  firstBin_ = static_cast<std::size_t>(std::max(1.0, std::ceil((p_.harmonicLowHz - margin) / binHz)));
  const std::size_t lastBin =
      std::min(size / 2, static_cast<std::size_t>(std::floor((p_.harmonicHighHz + margin) / binHz)));
  if (lastBin <= firstBin_ || decimated.size() < size) return;
  bins_ = lastBin + 1 - firstBin_;
  frames_ = 1 + (decimated.size() - size) / hop;
  magnitude_.resize(frames_ * bins_);
  // A full-scale sine reads 1.0 in its bin: the Hann window's sum is size / 2.
  const float scale = 4.0f / static_cast<float>(size);
  for (std::size_t f = 0; f < frames_; ++f) {
    std::span<float> input = fft_->input();
    const float* x = decimated.data() + f * hop;
    for (std::size_t i = 0; i < size; ++i) input[i] = x[i] * window_[i];
    std::span<const std::complex<float>> spectrum = fft_->transform();
    float* row = magnitude_.data() + f * bins_;
    for (std::size_t b = 0; b < bins_; ++b) row[b] = std::abs(spectrum[firstBin_ + b]) * scale;
  }
}

void HarmonicChange::separateAndFold(double binHz) {
  const std::size_t timeLength = oddAtLeastThree(p_.harmonicMedianSeconds * frameRate_);
  const std::size_t binLength = oddAtLeastThree(p_.harmonicMedianHz / binHz);
  harmonic_.resize(frames_ * bins_);
  percussive_.resize(frames_ * bins_);
  std::vector<float> sorted;
  for (std::size_t b = 0; b < bins_; ++b) {
    runningMedian(magnitude_.data() + b, frames_, bins_, timeLength, harmonic_.data() + b, bins_, sorted);
  }
  for (std::size_t f = 0; f < frames_; ++f) {
    runningMedian(magnitude_.data() + f * bins_, bins_, 1, binLength, percussive_.data() + f * bins_, 1, sorted);
  }
  // Pitch class of each bin inside the register (A = 0); bins outside it are not folded.
  std::vector<int> pitchClass(bins_, -1);
  for (std::size_t b = 0; b < bins_; ++b) {
    const double hz = static_cast<double>(firstBin_ + b) * binHz;
    if (hz < p_.harmonicLowHz || hz > p_.harmonicHighHz) continue;
    const long semitone = std::lround(12.0 * std::log2(hz / 440.0));
    pitchClass[b] = static_cast<int>(((semitone % 12) + 12) % 12);
  }
  chroma_.assign(frames_ * kClasses, 0.0);
  for (std::size_t f = 0; f < frames_; ++f) {
    const std::size_t row = f * bins_;
    for (std::size_t b = 0; b < bins_; ++b) {
      if (pitchClass[b] < 0) continue;
      const double h = harmonic_[row + b];
      const double p = percussive_[row + b];
      const double total = h * h + p * p;
      if (total <= 0.0) continue;
      const double kept = magnitude_[row + b] * h * h / total;
      chroma_[f * kClasses + static_cast<std::size_t>(pitchClass[b])] += kept * kept;
    }
  }
}

double HarmonicChange::offBeatShare(double fastPeriodSeconds) const {
  const double period = fastPeriodSeconds * frameRate_;  // chroma frames per beat of the reading
  const auto stretch = static_cast<std::size_t>(std::max(2.0, std::round(p_.harmonicNoveltyBeats * period)));
  // Too short to fold two cycles: no evidence either way.
  if (frames_ < 2 * stretch + 4 * static_cast<std::size_t>(std::ceil(period))) return 1.0;

  std::vector<double> prefix((frames_ + 1) * kClasses, 0.0);
  for (std::size_t f = 0; f < frames_; ++f) {
    for (std::size_t c = 0; c < kClasses; ++c) {
      prefix[(f + 1) * kClasses + c] = prefix[f * kClasses + c] + chroma_[f * kClasses + c];
    }
  }
  // Fold the novelty over two beats of the reading. Only frames with a tone on both sides count:
  // the direction of a chroma made of next to nothing is noise, not harmony.
  const double cycle = 2.0 * period;
  const auto positions = static_cast<std::size_t>(std::max(4.0, std::round(cycle)));
  const double minPower = static_cast<double>(stretch) * p_.harmonicMinLevel * p_.harmonicMinLevel;
  std::vector<double> sum(positions, 0.0);
  std::vector<int> count(positions, 0);
  std::size_t counted = 0;
  for (std::size_t t = stretch; t + stretch <= frames_; ++t) {
    std::array<double, kClasses> before{};
    std::array<double, kClasses> after{};
    double dot = 0.0, nb = 0.0, na = 0.0;
    for (std::size_t c = 0; c < kClasses; ++c) {
      before[c] = prefix[t * kClasses + c] - prefix[(t - stretch) * kClasses + c];
      after[c] = prefix[(t + stretch) * kClasses + c] - prefix[t * kClasses + c];
      dot += before[c] * after[c];
      nb += before[c] * before[c];
      na += after[c] * after[c];
    }
    double powerBefore = 0.0, powerAfter = 0.0;
    for (std::size_t c = 0; c < kClasses; ++c) {
      powerBefore += before[c];
      powerAfter += after[c];
    }
    if (powerBefore < minPower || powerAfter < minPower) continue;
    ++counted;
    const double novelty = 1.0 - dot / std::sqrt(nb * na);
    const double phase = std::fmod(static_cast<double>(t), cycle) / cycle;
    const std::size_t bin = std::min(positions - 1, static_cast<std::size_t>(phase * static_cast<double>(positions)));
    sum[bin] += novelty;
    ++count[bin];
  }
  // Without a tone for most of the file there is no evidence either way.
  if (2 * counted < frames_) return 1.0;
  std::vector<double> mean(positions);
  for (std::size_t b = 0; b < positions; ++b) mean[b] = count[b] > 0 ? sum[b] / count[b] : 0.0;
  std::vector<double> smooth(positions);
  for (std::size_t b = 0; b < positions; ++b) {
    smooth[b] = (mean[(b + positions - 1) % positions] + mean[b] + mean[(b + 1) % positions]) / 3.0;
  }
  // The floor: the novelty of the moments where the chords change least (reverb, melody, what the
  // separation left of the drums).
  const double floor = *std::min_element(smooth.begin(), smooth.end());
  // The phase whose stronger beat position stands highest; then the weaker one, a beat away.
  const std::size_t half = positions / 2;
  std::size_t phase = 0;
  double strongest = -1e300;
  for (std::size_t b = 0; b < half; ++b) {
    const double top = std::max(smooth[b], smooth[b + half]);
    if (top > strongest) {
      strongest = top;
      phase = b;
    }
  }
  const double on = std::max(smooth[phase], smooth[phase + half]);
  const double off = std::min(smooth[phase], smooth[phase + half]);
  return on > floor ? (off - floor) / (on - floor) : 1.0;
}

}  // namespace pulsewright::tempo
