#include "tempo/harmonic_change.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "tempo/frame_slicer.h"

namespace pulsewright::tempo {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::size_t kClasses = 12;
// Samples read from the source at a time.
constexpr std::size_t kReadBlock = 65536;

std::size_t oddAtLeastThree(double value) {
  const auto n = static_cast<std::size_t>(std::max(3.0, std::round(value)));
  return n | 1u;
}

// Low-pass (Hann-windowed sinc, cut at 0.35 of the new rate) and keep every factor-th sample, as
// the samples arrive. Output j is centred on input j*factor; inputs before the first and after the
// last count as zero, and the output holds (input length / factor) samples.
class Decimator {
 public:
  explicit Decimator(std::size_t factor) : factor_(factor), taps_(16 * factor) {
    const double cutoff = 0.35 / static_cast<double>(factor);  // cycles per input sample
    kernel_.resize(taps_);
    double sum = 0.0;
    for (std::size_t k = 0; k < taps_; ++k) {
      const double x = static_cast<double>(k) - 0.5 * static_cast<double>(taps_ - 1);
      const double sinc =
          x == 0.0 ? 1.0 : std::sin(kTwoPi * cutoff * x) / (std::numbers::pi * x) / (2.0 * cutoff);
      const double hann = 0.5 - 0.5 * std::cos(kTwoPi * (static_cast<double>(k) + 0.5) /
                                               static_cast<double>(taps_));
      kernel_[k] = static_cast<float>(sinc * hann);
      sum += sinc * hann;
    }
    for (float& k : kernel_) k = static_cast<float>(k / sum);
  }

  // Appends to out the outputs that the samples so far complete.
  void push(std::span<const float> samples, std::vector<float>& out) {
    if (factor_ <= 1) {
      out.insert(out.end(), samples.begin(), samples.end());
      return;
    }
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    seen_ += samples.size();
    emitReady(false, out);
  }
  // Appends the outputs that wait for samples past the end.
  void finish(std::vector<float>& out) {
    if (factor_ > 1) emitReady(true, out);
  }

 private:
  void emitReady(bool ended, std::vector<float>& out) {
    const std::size_t half = taps_ / 2;
    for (;; ++next_) {
      const std::size_t centre = next_ * factor_;
      if (ended ? next_ >= seen_ / factor_ : centre + taps_ - half > seen_) break;
      float acc = 0.0f;
      if (centre >= half && centre + taps_ - half <= seen_) {
        // Eight running sums: independent additions the processor can overlap (taps is a
        // multiple of 16).
        const float* x = buffer_.data() + (centre - half - base_);
        std::array<float, 8> partial{};
        for (std::size_t k = 0; k < taps_; k += 8) {
          for (std::size_t lane = 0; lane < 8; ++lane)
            partial[lane] += kernel_[k + lane] * x[k + lane];
        }
        for (float value : partial) acc += value;
      } else {
        for (std::size_t k = 0; k < taps_; ++k) {
          const std::ptrdiff_t i =
              static_cast<std::ptrdiff_t>(centre + k) - static_cast<std::ptrdiff_t>(half);
          if (i >= 0 && static_cast<std::size_t>(i) < seen_)
            acc += kernel_[k] * buffer_[static_cast<std::size_t>(i) - base_];
        }
      }
      out.push_back(acc);
    }
    // No later output reaches before the next one's first tap.
    const std::size_t keepFrom = next_ * factor_ > half ? next_ * factor_ - half : 0;
    if (keepFrom > base_) {
      buffer_.erase(buffer_.begin(),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(keepFrom - base_));
      base_ = keepFrom;
    }
  }

  std::size_t factor_;
  std::size_t taps_;
  std::vector<float> kernel_;
  std::vector<float> buffer_;  // inputs from base_ on
  std::size_t base_ = 0;
  std::size_t seen_ = 0;  // inputs received
  std::size_t next_ = 0;  // the next output
};

// Median of values[i - length/2 .. i + length/2] for every i, the ends repeated (length odd).
// A sorted window is kept and updated by one removal and one insertion per step.
void runningMedian(const float* values, std::size_t count, std::size_t stride, std::size_t length,
                   float* out, std::size_t outStride, std::vector<float>& sorted) {
  const std::size_t half = length / 2;
  auto at = [&](std::ptrdiff_t i) {
    const std::ptrdiff_t clamped =
        std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(count) - 1);
    return values[static_cast<std::size_t>(clamped) * stride];
  };
  sorted.clear();
  for (std::size_t k = 0; k < length; ++k)
    sorted.push_back(at(static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(half)));
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      // Replace the value leaving the window by the one entering, shifting only the values
      // between their two places.
      const float leaving =
          at(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(half) - 1);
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

// The running median over time of every bin of a spectrogram that arrives a row at a time: row i
// of the result is, per bin, the median of rows i - length/2 .. i + length/2 (length odd), the
// first and last rows repeated beyond the ends. Row i is handed over, with the input row it
// belongs to, as soon as row i + length/2 has arrived (or the input has ended); only length + 2
// input rows are kept.
class TimeMedian {
 public:
  TimeMedian(std::size_t bins, std::size_t length)
      : bins_(bins),
        length_(length),
        ringRows_(length + 2),
        ring_(ringRows_ * bins),
        sorted_(length * bins),
        harmonic_(bins) {}

  // emit(const float* inputRow, const float* medianRow) for every row this one completes.
  template <typename Emit>
  void push(const float* row, Emit&& emit) {
    std::copy_n(row, bins_, ring_.data() + (rows_ % ringRows_) * bins_);
    ++rows_;
    if (rows_ > next_ + length_ / 2) emitNext(emit);
  }
  template <typename Emit>
  void finish(Emit&& emit) {
    while (next_ < rows_) emitNext(emit);
  }

 private:
  // Input row i, clamped to the rows there are (only the last row is ever repeated past the end
  // of those received, and only once the input has ended).
  const float* at(std::ptrdiff_t i) const {
    const std::ptrdiff_t clamped =
        std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(rows_) - 1);
    return ring_.data() + (static_cast<std::size_t>(clamped) % ringRows_) * bins_;
  }

  template <typename Emit>
  void emitNext(Emit& emit) {
    const std::size_t half = length_ / 2;
    const auto i = static_cast<std::ptrdiff_t>(next_);
    const auto h = static_cast<std::ptrdiff_t>(half);
    for (std::size_t b = 0; b < bins_; ++b) {
      float* sorted = sorted_.data() + b * length_;
      if (next_ == 0) {
        for (std::size_t k = 0; k < length_; ++k)
          sorted[k] = at(static_cast<std::ptrdiff_t>(k) - h)[b];
        std::sort(sorted, sorted + length_);
      } else {
        // Replace the value leaving the window by the one entering, shifting only the values
        // between their two places.
        const float leaving = at(i - h - 1)[b];
        const float entering = at(i + h)[b];
        float* slot = std::lower_bound(sorted, sorted + length_, leaving);
        if (entering > leaving) {
          while (slot + 1 != sorted + length_ && *(slot + 1) < entering) {
            *slot = *(slot + 1);
            ++slot;
          }
        } else {
          while (slot != sorted && *(slot - 1) > entering) {
            *slot = *(slot - 1);
            --slot;
          }
        }
        *slot = entering;
      }
      harmonic_[b] = sorted[half];
    }
    emit(at(i), harmonic_.data());
    ++next_;
  }

  std::size_t bins_;
  std::size_t length_;
  std::size_t ringRows_;
  std::vector<float> ring_;    // the last ringRows_ input rows, row r at r % ringRows_
  std::vector<float> sorted_;  // per bin, its window's values in order
  std::vector<float> harmonic_;
  std::size_t rows_ = 0;  // input rows received
  std::size_t next_ = 0;  // the next row to hand over
};

// The chord-change novelty of each chroma frame, folded over a cycle, as the chroma arrives: the
// novelty of frame t compares the chroma summed over the stretch before t with the stretch after
// it, so it is computed once frame t + stretch - 1 has arrived, from running sums of which only
// 2 x stretch + 2 are kept.
class NoveltyFold {
 public:
  NoveltyFold(std::size_t stretch, double cycle, std::size_t positions, double minPower)
      : stretch_(stretch),
        cycle_(cycle),
        minPower_(minPower),
        prefix_((2 * stretch + 2) * kClasses, 0.0),
        sum_(positions, 0.0),
        count_(positions, 0) {}

  void push(const std::array<double, kClasses>& chroma) {
    const double* previous = prefixRow(frames_);
    double* next = prefixRow(frames_ + 1);
    for (std::size_t c = 0; c < kClasses; ++c) next[c] = previous[c] + chroma[c];
    ++frames_;
    if (frames_ >= 2 * stretch_) fold(frames_ - stretch_);
  }

  std::size_t frames() const { return frames_; }
  std::size_t counted() const { return counted_; }
  const std::vector<double>& sum() const { return sum_; }
  const std::vector<int>& count() const { return count_; }

 private:
  // The running sum of chroma frames 0 .. k-1.
  double* prefixRow(std::size_t k) { return prefix_.data() + (k % (2 * stretch_ + 2)) * kClasses; }

  // Only frames with a tone on both sides count: the direction of a chroma made of next to
  // nothing is noise, not harmony.
  void fold(std::size_t t) {
    const double* start = prefixRow(t - stretch_);
    const double* middle = prefixRow(t);
    const double* end = prefixRow(t + stretch_);
    std::array<double, kClasses> before{};
    std::array<double, kClasses> after{};
    double dot = 0.0, nb = 0.0, na = 0.0;
    for (std::size_t c = 0; c < kClasses; ++c) {
      before[c] = middle[c] - start[c];
      after[c] = end[c] - middle[c];
      dot += before[c] * after[c];
      nb += before[c] * before[c];
      na += after[c] * after[c];
    }
    double powerBefore = 0.0, powerAfter = 0.0;
    for (std::size_t c = 0; c < kClasses; ++c) {
      powerBefore += before[c];
      powerAfter += after[c];
    }
    if (powerBefore < minPower_ || powerAfter < minPower_) return;
    ++counted_;
    const double novelty = 1.0 - dot / std::sqrt(nb * na);
    const std::size_t positions = sum_.size();
    const double phase = std::fmod(static_cast<double>(t), cycle_) / cycle_;
    const std::size_t bin =
        std::min(positions - 1, static_cast<std::size_t>(phase * static_cast<double>(positions)));
    sum_[bin] += novelty;
    ++count_[bin];
  }

  std::size_t stretch_;
  double cycle_;
  double minPower_;
  std::vector<double> prefix_;  // ring of running sums, kClasses each
  std::vector<double> sum_;
  std::vector<int> count_;
  std::size_t frames_ = 0;
  std::size_t counted_ = 0;
};

// Of the folded novelty: the rise of the weaker beat position above the cycle's floor as a share
// of the stronger one's rise (see offBeatShare).
double weakerBeatShare(const std::vector<double>& sum, const std::vector<int>& count) {
  const std::size_t positions = sum.size();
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

// The layout of the analysis at a sample rate: the decimation, the spectrogram's window and hop,
// and the bins of the register, widened by half the percussive median's reach each side so that
// the median at the register's edges sees the spectrum beyond them.
struct SpectrogramLayout {
  std::size_t factor = 1;  // decimation
  double rate = 0.0;       // decimated samples per second
  std::size_t size = 0;    // window, samples
  std::size_t hop = 0;
  double frameRate = 0.0;  // chroma frames per second
  double binHz = 0.0;
  std::size_t firstBin = 0;
  std::size_t lastBin = 0;
  std::size_t bins() const { return lastBin + 1 - firstBin; }
};

SpectrogramLayout spectrogramLayout(int sampleRate, const TempoParameters& p) {
  SpectrogramLayout layout;
  const double wanted = p.harmonicRateFactor * p.harmonicHighHz;
  layout.factor = static_cast<std::size_t>(std::max(1.0, std::floor(sampleRate / wanted)));
  layout.rate = static_cast<double>(sampleRate) / static_cast<double>(layout.factor);
  layout.size = nearestPowerOfTwo(p.harmonicWindowSeconds * layout.rate);
  layout.hop =
      static_cast<std::size_t>(std::max(1.0, std::round(p.harmonicHopSeconds * layout.rate)));
  layout.frameRate = layout.rate / static_cast<double>(layout.hop);
  layout.binHz = layout.rate / static_cast<double>(layout.size);
  const double margin = 0.5 * p.harmonicMedianHz;
  layout.firstBin =
      static_cast<std::size_t>(std::max(1.0, std::ceil((p.harmonicLowHz - margin) / layout.binHz)));
  layout.lastBin =
      std::min(layout.size / 2,
               static_cast<std::size_t>(std::floor((p.harmonicHighHz + margin) / layout.binHz)));
  return layout;
}

// Pitch class of each bin inside the register (A = 0); bins outside it are not folded (-1).
std::vector<int> pitchClasses(const SpectrogramLayout& layout, const TempoParameters& p) {
  std::vector<int> pitchClass(layout.bins(), -1);
  for (std::size_t b = 0; b < pitchClass.size(); ++b) {
    const double hz = static_cast<double>(layout.firstBin + b) * layout.binHz;
    if (hz < p.harmonicLowHz || hz > p.harmonicHighHz) continue;
    const long semitone = std::lround(12.0 * std::log2(hz / 440.0));
    pitchClass[b] = static_cast<int>(((semitone % 12) + 12) % 12);
  }
  return pitchClass;
}

// Reads the source to its end, decimated by factor, and hands slicer's frames to frame.
template <typename Frame>
void sliceDecimated(AudioSource& source, std::size_t factor, FrameSlicer& slicer,
                    const Frame& frame) {
  Decimator decimator(factor);
  std::vector<float> block(kReadBlock);
  std::vector<float> decimated;
  for (;;) {
    const std::size_t got = source.read(block);
    decimated.clear();
    if (got > 0) decimator.push({block.data(), got}, decimated);
    else decimator.finish(decimated);
    slicer.push(decimated, frame);
    if (got == 0) break;
  }
}

}  // namespace

HarmonicChange::HarmonicChange(const TempoParameters& parameters) : p_(parameters) {}
HarmonicChange::~HarmonicChange() = default;

double HarmonicChange::offBeatShare(AudioSource& source, double fastPeriodSeconds) {
  const int sampleRate = source.sampleRate();
  if (sampleRate <= 0 || !source.rewind()) return 1.0;
  const SpectrogramLayout layout = spectrogramLayout(sampleRate, p_);
  const std::size_t size = layout.size;
  if (!fft_ || fft_->size() != size) {
    fft_ = std::make_unique<RealFft>(size);
    window_ = hannWindow(size);
  }
  if (layout.lastBin <= layout.firstBin) return 1.0;
  const std::size_t bins = layout.bins();
  const std::vector<int> pitchClass = pitchClasses(layout, p_);

  // The fold over two beats of the reading.
  const double period = fastPeriodSeconds * layout.frameRate;  // chroma frames per beat
  const auto stretch =
      static_cast<std::size_t>(std::max(2.0, std::round(p_.harmonicNoveltyBeats * period)));
  const double cycle = 2.0 * period;
  const auto positions = static_cast<std::size_t>(std::max(4.0, std::round(cycle)));
  const double minPower = static_cast<double>(stretch) * p_.harmonicMinLevel * p_.harmonicMinLevel;
  NoveltyFold fold(stretch, cycle, positions, minPower);

  // Harmonic/percussive separation: the harmonic estimate is each bin's median over time, the
  // percussive one its median over neighbouring bins; each bin keeps the share H^2 / (H^2 + P^2)
  // of its magnitude, folded into the chroma.
  const std::size_t binLength = oddAtLeastThree(p_.harmonicMedianHz / layout.binHz);
  TimeMedian harmonicMedian(bins, oddAtLeastThree(p_.harmonicMedianSeconds * layout.frameRate));
  std::vector<float> percussive(bins);
  std::vector<float> sorted;
  auto separateAndFold = [&](const float* magnitude, const float* harmonic) {
    runningMedian(magnitude, bins, 1, binLength, percussive.data(), 1, sorted);
    std::array<double, kClasses> chroma{};
    for (std::size_t b = 0; b < bins; ++b) {
      if (pitchClass[b] < 0) continue;
      const double h = harmonic[b];
      const double p = percussive[b];
      const double total = h * h + p * p;
      if (total <= 0.0) continue;
      const double kept = magnitude[b] * h * h / total;
      chroma[static_cast<std::size_t>(pitchClass[b])] += kept * kept;
    }
    fold.push(chroma);
  };

  // A full-scale sine reads 1.0 in its bin: the Hann window's sum is size / 2.
  const float scale = 4.0f / static_cast<float>(size);
  std::vector<float> magnitude(bins);
  auto spectrum = [&](const float* x) {
    std::span<float> input = fft_->input();
    for (std::size_t i = 0; i < size; ++i) input[i] = x[i] * window_[i];
    std::span<const std::complex<float>> transformed = fft_->transform();
    for (std::size_t b = 0; b < bins; ++b)
      magnitude[b] = std::abs(transformed[layout.firstBin + b]) * scale;
    harmonicMedian.push(magnitude.data(), separateAndFold);
  };
  FrameSlicer slicer(size, layout.hop);
  sliceDecimated(source, layout.factor, slicer, spectrum);
  harmonicMedian.finish(separateAndFold);

  // Too short to fold two cycles, or without a tone for most of the file: no evidence either way.
  const std::size_t frames = fold.frames();
  if (frames < 2 * stretch + 4 * static_cast<std::size_t>(std::ceil(period))) return 1.0;
  if (2 * fold.counted() < frames) return 1.0;
  return weakerBeatShare(fold.sum(), fold.count());
}

}  // namespace pulsewright::tempo
