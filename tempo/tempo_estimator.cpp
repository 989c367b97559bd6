#include "tempo/tempo_estimator.h"

#include "tempo/beat_tracker.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <numeric>

#include "tempo/frame_slicer.h"

namespace pulsewright::tempo {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Octave ratios of a candidate tempo that are checked against the onset pattern.
constexpr double kTempoRatios[] = {1.0, 2.0, 0.5, 3.0, 1.0 / 3.0, 1.5, 2.0 / 3.0};

// Samples read from the source at a time.
constexpr std::size_t kReadBlock = 65536;

void report(const TempoEstimator::Progress& progress, int percent) {
  if (progress) progress(percent);
}

}  // namespace

struct TempoEstimator::Analysis {
  Analysis(std::size_t windowSize, std::size_t hopSize) : fft(windowSize), hop(hopSize) {}
  RealFft fft;
  std::size_t hop;
  std::vector<float> window;           // Hann, windowSize samples
  std::vector<std::size_t> bandEdges;  // first bin of each band, then one past the last band
  float magnitudeScale = 1.0f;         // makes a full-scale sine read 1.0 in its bin
};

TempoEstimator::TempoEstimator(const TempoParameters& parameters)
    : p_(parameters),
      harmonic_(parameters) {}
TempoEstimator::~TempoEstimator() = default;

TempoEstimator::Analysis& TempoEstimator::analysisFor(int sampleRate) {
  auto found = analyses_.find(sampleRate);
  if (found != analyses_.end()) return *found->second;

  const std::size_t size = nearestPowerOfTwo(p_.windowSeconds * sampleRate);
  const std::size_t hop =
      std::max<std::size_t>(1, size / static_cast<std::size_t>(p_.hopsPerWindow));
  auto analysis = std::make_unique<Analysis>(size, hop);

  analysis->window = hannWindow(size);
  const double windowSum = std::accumulate(analysis->window.begin(), analysis->window.end(), 0.0);
  analysis->magnitudeScale = static_cast<float>(2.0 / windowSum);

  // Log-spaced bands, each at least one bin wide.
  const double binHz = static_cast<double>(sampleRate) / static_cast<double>(size);
  const std::size_t lastBin = size / 2;  // Nyquist
  const double topHz = std::min(p_.highestBandHz, 0.5 * sampleRate);
  std::size_t edge =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(p_.lowestBandHz / binHz)));
  analysis->bandEdges.push_back(edge);
  for (int band = 1;; ++band) {
    const double hz = p_.lowestBandHz * std::pow(2.0, band / p_.bandsPerOctave);
    std::size_t next =
        std::max(edge + 1, static_cast<std::size_t>(std::ceil(std::min(hz, topHz) / binHz)));
    next = std::min(next, lastBin);
    if (next <= edge) break;
    analysis->bandEdges.push_back(next);
    edge = next;
    if (hz >= topHz || next >= lastBin) break;
  }
  auto& stored = analyses_[sampleRate];
  stored = std::move(analysis);
  return *stored;
}

void TempoEstimator::computeOnsetStrength(AudioSource& source, Analysis& analysis,
                                          const Progress& progress, float& peak,
                                          std::uint64_t& samples) {
  const std::size_t size = analysis.fft.size();
  const std::size_t hop = analysis.hop;
  const std::uint64_t expected = source.expectedSamples();
  const std::size_t expectedFrames =
      expected >= size ? 1 + static_cast<std::size_t>((expected - size) / hop) : 0;
  const std::size_t bands = analysis.bandEdges.size() - 1;
  const std::size_t lag = static_cast<std::size_t>(std::max(1, p_.fluxLagHops));
  const float compression = static_cast<float>(p_.logCompression);
  const std::size_t progressStep = std::max<std::size_t>(1, expectedFrames / 8);

  // The flux relative to its centred moving mean (over frames f - half .. f + half, cut at the
  // ends), half-wave rectified: frame f is final once frame f + half is known. Only the running
  // sums and fluxes of the frames the mean still reaches are kept.
  const std::size_t half =
      static_cast<std::size_t>(std::lround(0.5 * p_.localMeanSeconds * frameRate_));
  const std::size_t ring = 2 * half + 2;
  std::vector<double> prefix(ring, 0.0);  // prefix[k % ring]: the sum of fluxes 0 .. k-1
  std::vector<float> flux(ring, 0.0f);    // flux[f % ring]
  onset_.clear();
  onset_.reserve(expectedFrames);
  std::size_t frames = 0;
  auto settle = [&](std::size_t f, std::size_t known) {
    const std::size_t lo = f > half ? f - half : 0;
    const std::size_t hi = std::min(known, f + half + 1);
    const double mean = (prefix[hi % ring] - prefix[lo % ring]) / static_cast<double>(hi - lo);
    onset_.push_back(static_cast<float>(std::max(0.0, flux[f % ring] - mean)));
  };

  std::vector<float> history((lag + 1) * bands, 0.0f);  // ring of the last lag+1 band rows
  auto frame = [&](const float* x) {
    const std::size_t f = frames;
    std::span<float> input = analysis.fft.input();
    for (std::size_t i = 0; i < size; ++i) input[i] = x[i] * analysis.window[i];
    std::span<const std::complex<float>> spectrum = analysis.fft.transform();

    float* row = history.data() + (f % (lag + 1)) * bands;
    for (std::size_t b = 0; b < bands; ++b) {
      float power = 0.0f;
      const std::size_t begin = analysis.bandEdges[b];
      const std::size_t end = analysis.bandEdges[b + 1];
      for (std::size_t k = begin; k < end; ++k) power += std::norm(spectrum[k]);
      const float magnitude =
          std::sqrt(power / static_cast<float>(end - begin)) * analysis.magnitudeScale;
      row[b] = std::log1p(compression * magnitude);
    }
    float rise = 0.0f;
    if (f >= lag) {
      const float* previous = history.data() + ((f - lag) % (lag + 1)) * bands;
      for (std::size_t b = 0; b < bands; ++b) rise += std::max(0.0f, row[b] - previous[b]);
    }
    flux[f % ring] = rise;
    prefix[(f + 1) % ring] = prefix[f % ring] + rise;
    frames = f + 1;
    if (frames > half) settle(frames - 1 - half, frames);
    if (frames % progressStep == 0 && expectedFrames > 0) {
      report(progress, static_cast<int>(80 * std::min(frames, expectedFrames) / expectedFrames));
    }
  };

  FrameSlicer slicer(size, hop);
  std::vector<float> block(kReadBlock);
  peak = 0.0f;
  samples = 0;
  for (;;) {
    const std::size_t got = source.read(block);
    if (got == 0) break;
    const std::span<const float> read(block.data(), got);
    for (float s : read) peak = std::max(peak, std::abs(s));
    samples += got;
    slicer.push(read, frame);
  }
  for (std::size_t f = frames > half ? frames - half : 0; f < frames; ++f) settle(f, frames);
}

namespace {

// The onset strength with its mean removed, computed where it is read rather than stored.
class CentredOnset {
 public:
  CentredOnset(const std::vector<float>& onset, double mean) : onset_(onset), mean_(mean) {}
  double operator[](std::size_t t) const { return onset_[t] - mean_; }
  std::size_t size() const { return onset_.size(); }

 private:
  const std::vector<float>& onset_;
  double mean_;
};

// Autocorrelation of the mean-removed onset strength for lags 0..maxLag, normalised by lag 0.
std::vector<double> autocorrelation(const CentredOnset& d, std::size_t maxLag) {
  std::vector<double> r(maxLag + 1, 0.0);
  const std::size_t n = d.size();
  for (std::size_t lag = 0; lag <= maxLag && lag < n; ++lag) {
    double sum = 0.0;
    for (std::size_t t = 0; t + lag < n; ++t) sum += d[t] * d[t + lag];
    r[lag] = sum;
  }
  if (r[0] > 0.0) {
    const double r0 = r[0];
    for (double& v : r) v /= r0;
  }
  return r;
}

struct AcfPeak {
  double lag = 0.0;    // interpolated
  double value = 0.0;  // normalised autocorrelation at the peak
};

std::vector<AcfPeak> acfPeaks(const std::vector<double>& r, std::size_t minLag, std::size_t maxLag,
                              int count) {
  std::vector<AcfPeak> peaks;
  for (std::size_t lag = std::max<std::size_t>(minLag, 1); lag <= maxLag && lag + 1 < r.size();
       ++lag) {
    if (r[lag] <= 0.0 || r[lag] <= r[lag - 1] || r[lag] < r[lag + 1]) continue;
    const double a = r[lag - 1];
    const double b = r[lag];
    const double c = r[lag + 1];
    const double curvature = a - 2.0 * b + c;
    const double offset = curvature < 0.0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    peaks.push_back({static_cast<double>(lag) + offset, b - 0.25 * (a - c) * offset});
  }
  std::sort(peaks.begin(), peaks.end(),
            [](const AcfPeak& x, const AcfPeak& y) { return x.value > y.value; });
  if (peaks.size() > static_cast<std::size_t>(count)) peaks.resize(static_cast<std::size_t>(count));
  return peaks;
}

// The onset pattern of one segment over a cycle of `span` frames: onset[start, end) folded into
// `bins` positions (each the mean of the frames that fall on it), smoothed over the timing
// tolerance either side and taken relative to the cycle's mean. The buffers are kept from one
// segment to the next.
class CycleFold {
 public:
  CycleFold(double span, std::size_t bins, double toleranceFrames)
      : span_(span),
        step_(static_cast<double>(bins) / span),
        reach_(std::max(1, static_cast<int>(std::lround(toleranceFrames * step_)))),
        sum_(bins),
        count_(bins),
        mean_(bins),
        smooth_(bins) {}

  const std::vector<double>& operator()(const std::vector<float>& onset, std::size_t start,
                                        std::size_t end) {
    const std::size_t bins = smooth_.size();
    std::fill(sum_.begin(), sum_.end(), 0.0);
    std::fill(count_.begin(), count_.end(), 0);
    double position = std::fmod(static_cast<double>(start), span_) * step_;
    for (std::size_t t = start; t < end; ++t) {
      const std::size_t bin = std::min(bins - 1, static_cast<std::size_t>(position));
      sum_[bin] += onset[t];
      ++count_[bin];
      position += step_;
      if (position >= static_cast<double>(bins)) position -= static_cast<double>(bins);
    }
    double cycleMean = 0.0;
    for (std::size_t b = 0; b < bins; ++b) {
      mean_[b] = count_[b] > 0 ? sum_[b] / count_[b] : 0.0;
      cycleMean += mean_[b];
    }
    cycleMean /= static_cast<double>(bins);
    for (std::size_t b = 0; b < bins; ++b) {
      double window = 0.0;
      for (int k = -reach_; k <= reach_; ++k)
        window += mean_[(b + 2 * bins + static_cast<std::size_t>(k)) % bins];
      smooth_[b] = window / (2 * reach_ + 1) - cycleMean;
    }
    return smooth_;
  }

 private:
  double span_;
  double step_;  // positions per frame
  int reach_;    // positions
  std::vector<double> sum_;
  std::vector<int> count_;
  std::vector<double> mean_;
  std::vector<double> smooth_;
};

// Folds the onset strength segment by segment and hands each segment's pattern to visit(pattern,
// frames). A last segment shorter than minFrames is left out, unless it is the only one: its fold
// would rest on too few cycles to say anything.
template <typename Visit>
void foldSegments(const std::vector<float>& onset, std::size_t segment, double minFrames,
                  CycleFold& fold, Visit visit) {
  for (std::size_t start = 0; start < onset.size(); start += segment) {
    const std::size_t end = std::min(onset.size(), start + segment);
    if (static_cast<double>(end - start) < minFrames && start > 0) break;
    visit(fold(onset, start, end), static_cast<double>(end - start));
  }
}

// The grid salience of a beat period: the onset strength is folded at `beats` beats (`period` x
// `beats` frames) in segments of segmentFrames, each segment finding its own beat phase; the
// salience of a segment combines how far the beats' positions stand above the pattern's mean by
// their power mean of exponent 1/2, ((sqrt(a) + sqrt(b) + ...) / beats)^2. A "beat" that falls on
// nothing every other time (a subdivision between real beats, as in a click track taken at double
// speed) then counts a quarter, not the half that the plain mean would give; an exponent of 0 (the
// geometric mean) would instead let one weak backbeat veto a beat level. With two beats this is
// the pulse salience of a candidate; with more, it measures two metrical readings over the cycle
// they share (see preferDenserRelative).
double gridSalience(const std::vector<float>& onset, double period, int beats, double segmentFrames,
                    double toleranceFrames) {
  const std::size_t half = static_cast<std::size_t>(std::max(8.0, std::round(period)));
  const auto n = static_cast<std::size_t>(beats);
  const double span = beats * period;  // frames folded
  const auto segment = static_cast<std::size_t>(std::max(segmentFrames, 2.0 * span));
  CycleFold fold(span, n * half, toleranceFrames);
  double total = 0.0;
  double weight = 0.0;
  foldSegments(onset, segment, 2.0 * span, fold,
               [&](const std::vector<double>& smooth, double frames) {
                 // The phase where the beats together stand highest; then their power mean.
                 std::size_t phase = 0;
                 double bestSum = -1e300;
                 for (std::size_t b = 0; b < half; ++b) {
                   double together = 0.0;
                   for (std::size_t k = 0; k < n; ++k) together += smooth[b + k * half];
                   if (together > bestSum) {
                     bestSum = together;
                     phase = b;
                   }
                 }
                 double root = 0.0;
                 for (std::size_t k = 0; k < n; ++k)
                   root += std::sqrt(std::max(0.0, smooth[phase + k * half]));
                 root /= static_cast<double>(n);
                 total += root * root * frames;
                 weight += frames;
               });
  return weight > 0.0 ? total / weight : 0.0;
}

double pulseSalience(const std::vector<float>& onset, double period, double segmentFrames,
                     double toleranceFrames) {
  return gridSalience(onset, period, 2, segmentFrames, toleranceFrames);
}

// How much onset falls halfway between the beats of a period, against on them: the onset strength
// is folded over one beat in segments of segmentFrames (each finding its own phase, as a live
// tempo drifts), both positions are read relative to the segment's mean, and their frame-weighted
// sums give (half-beat rise) / (beat rise). Near 1 or above when an eighth-note layer sounds
// between the beats (or the period is itself half the beat); near 0 or below when nothing does:
// an unsubdivided, swung or ternary pulse.
double halfBeatShare(const std::vector<float>& onset, double period, double segmentFrames,
                     double toleranceFrames) {
  const std::size_t bins = static_cast<std::size_t>(std::max(8.0, std::round(period)));
  const auto segment = static_cast<std::size_t>(std::max(segmentFrames, 4.0 * period));
  CycleFold fold(period, bins, toleranceFrames);
  double onBeat = 0.0;
  double halfway = 0.0;
  foldSegments(
      onset, segment, 4.0 * period, fold, [&](const std::vector<double>& smooth, double frames) {
        const auto beat = static_cast<std::size_t>(std::max_element(smooth.begin(), smooth.end()) -
                                                   smooth.begin());
        onBeat += smooth[beat] * frames;
        halfway += smooth[(beat + bins / 2) % bins] * frames;
      });
  return onBeat > 0.0 ? halfway / onBeat : 1.0;
}

// The beat phase of each segment at frequency `frequency` (cycles per frame).
std::vector<std::complex<double>> segmentPhasors(const CentredOnset& d, double frequency,
                                                 std::size_t segment) {
  std::vector<std::complex<double>> phasors;
  const std::complex<double> rotation = std::polar(1.0, -kTwoPi * frequency);
  for (std::size_t start = 0; start + segment / 2 < d.size(); start += segment) {
    const std::size_t end = std::min(d.size(), start + segment);
    std::complex<double> turn = std::polar(1.0, -kTwoPi * frequency * static_cast<double>(start));
    std::complex<double> sum = 0.0;
    for (std::size_t t = start; t < end; ++t) {
      sum += d[t] * turn;
      turn *= rotation;
    }
    phasors.push_back(sum);
  }
  return phasors;
}

// Refines a beat period (frames) so that the phase of the pulse stays constant over the whole
// file. The phase is followed at the harmonic of the beat frequency that carries the most energy
// in the onset strength (the beat itself, or its 2nd..maxHarmonic-th multiple when the pattern
// puts its weight on subdivisions); the result stays within `range` of the start or is dropped.
double refinePeriod(const CentredOnset& d, double period, std::size_t segment, double range,
                    int maxHarmonic) {
  const double start = 1.0 / period;
  int harmonic = 1;
  double strongest = -1.0;
  for (int h = 1; h <= maxHarmonic; ++h) {
    double power = 0.0;  // summed over segments: insensitive to a small error of the start
    for (const std::complex<double>& z : segmentPhasors(d, h * start, segment))
      power += std::norm(z);
    if (power > strongest) {
      strongest = power;
      harmonic = h;
    }
  }
  double frequency = start;
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::complex<double>> phasors = segmentPhasors(d, harmonic * frequency, segment);
    if (phasors.size() < 2) break;
    double slope = 0.0;  // radians per frame, at the harmonic
    if (pass == 0) {
      // Mean phase advance between neighbouring segments: robust to a stray segment.
      std::complex<double> advance = 0.0;
      for (std::size_t s = 1; s < phasors.size(); ++s)
        advance += phasors[s] * std::conj(phasors[s - 1]);
      if (std::abs(advance) == 0.0) break;
      slope = std::arg(advance) / static_cast<double>(segment);
    } else {
      // Weighted line through the unwrapped phases over the whole file.
      double unwrapped = std::arg(phasors[0]);
      double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
      for (std::size_t s = 0; s < phasors.size(); ++s) {
        if (s > 0) {
          double delta = std::arg(phasors[s]) - std::arg(phasors[s - 1]);
          delta -= kTwoPi * std::round(delta / kTwoPi);
          unwrapped += delta;
        }
        const double w = std::norm(phasors[s]);
        const double x = static_cast<double>(s * segment);
        sw += w;
        sx += w * x;
        sy += w * unwrapped;
        sxx += w * x * x;
        sxy += w * x * unwrapped;
      }
      const double denominator = sw * sxx - sx * sx;
      if (denominator <= 0.0) break;
      slope = (sw * sxy - sx * sy) / denominator;
    }
    // The phase at harmonic h turns at 2*pi*h*(true - assumed frequency) radians per frame.
    frequency += slope / (kTwoPi * harmonic);
    if (std::abs(frequency - start) > range * start) return period;
  }
  return 1.0 / frequency;
}

}  // namespace

std::size_t TempoEstimator::preferDenserRelative(const std::vector<Candidate>& candidates,
                                                 std::size_t chosen, double segmentFrames,
                                                 double& bestShare) const {
  // Metrical relatives whose tempo is faster than the chosen one by slower:faster beats per shared
  // cycle: 3/2 (two beats against three) and 4/3 (three against four). Octaves are not relatives
  // here: their choice stays with the score.
  static constexpr int kRelatives[][2] = {{2, 3}, {3, 4}};
  const Candidate& current = candidates[chosen];
  std::size_t preferred = chosen;
  double preferredRatio = p_.denserGridShare;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& faster = candidates[i];
    for (const auto& relative : kRelatives) {
      const int slowBeats = relative[0];
      const int fastBeats = relative[1];
      // slowBeats x the chosen period spans the same cycle as fastBeats x the faster one.
      const double mismatch = faster.period * fastBeats / (current.period * slowBeats) - 1.0;
      if (std::abs(mismatch) > p_.relativeTolerance) continue;
      const double segment = std::max(segmentFrames, p_.segmentBeats * current.period);
      const double tolerance = p_.pulseToleranceSeconds * frameRate_;
      const double slowGrid = gridSalience(onset_, current.period, slowBeats, segment, tolerance);
      const double fastGrid = gridSalience(onset_, faster.period, fastBeats, segment, tolerance);
#ifdef PULSEWRIGHT_TEMPO_TRACE
      std::fprintf(stderr, "  relative %.2f (%d beats %.4f) against %.2f (%d beats %.4f)\n",
                   frameRate_ * 60.0 / current.period, slowBeats, slowGrid,
                   frameRate_ * 60.0 / faster.period, fastBeats, fastGrid);
#endif
      if (slowGrid > 0.0) bestShare = std::max(bestShare, fastGrid / slowGrid);
      if (slowGrid > 0.0 && fastGrid / slowGrid >= preferredRatio) {
        preferredRatio = fastGrid / slowGrid;
        preferred = i;
      }
    }
  }
  return preferred;
}

std::size_t TempoEstimator::preferSlowerByHarmony(const std::vector<Candidate>& candidates,
                                                  std::size_t chosen, AudioSource& source,
                                                  double& share) {
  const Candidate& current = candidates[chosen];
  std::size_t slower = candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (std::abs(candidates[i].period / (2.0 * current.period) - 1.0) <= p_.relativeTolerance)
      slower = i;
  }
  if (slower == candidates.size()) return chosen;
  if (current.score - candidates[slower].score >= p_.harmonicMaxScoreGap) return chosen;
  // Only now, for the few files whose octave the onsets leave open, is the bass analysed.
  share = harmonic_.offBeatShare(source, current.period / frameRate_);
#ifdef PULSEWRIGHT_TEMPO_TRACE
  std::fprintf(stderr, "  harmonic %.2f against %.2f: off-beat share %.3f\n",
               frameRate_ * 60.0 / current.period, frameRate_ * 60.0 / candidates[slower].period,
               share);
#endif
  return share < p_.harmonicOffBeatShare ? slower : chosen;
}

void TempoEstimator::assessConfidence(TempoEstimate& result) const {
  // A reading the chord-change check chose against the onset score was decided by the harmony:
  // its margin is how far below the check's threshold the off-beat share stood, as a share of the
  // threshold, on the score's scale (the whole gap window for a share of 0).
  double margin = result.octaveMargin;
  if (margin < 0.0 && result.harmonicShare >= 0.0 &&
      result.harmonicShare < p_.harmonicOffBeatShare) {
    margin = p_.harmonicMaxScoreGap * (p_.harmonicOffBeatShare - result.harmonicShare) /
             p_.harmonicOffBeatShare;
  }
  const double decision = std::clamp(margin / p_.sureScoreMargin, 0.0, 1.0);
  const double beat = std::clamp(
      (result.salience - p_.minBeatSalience) / (p_.weakBeatSalience - p_.minBeatSalience) * 0.5 +
          0.5 * std::min(1.0, result.periodicityZ / (2.0 * p_.minPeriodicityZ)),
      0.0, 1.0);
  result.confidence = std::min(decision, beat);
  // The chord-change check runs only when the onsets leave the octave open; when it finds no
  // harmony to go by either (a share of 1: no tone, or no change standing out), nothing settled it.
  const bool octaveOpen = result.harmonicShare >= 1.0;
  // The score margin says how firmly the onsets prefer a level, not whether listeners would tap
  // it: a pulse far from the preferred tapping rate with nothing sounding halfway between its
  // beats (no eighth-note layer: a bare, swung or ternary pulse) is as easily felt at half or
  // double the rate, or in a 3:4 grouping, however clear its onsets are.
  const double fromCentre = std::abs(std::log2(result.bpm / p_.priorCentreBpm));
  const bool levelInDoubt =
      fromCentre >= p_.doubtfulLevelOctaves && result.halfBeatShare <= p_.unsubdividedHalfBeatShare;
  result.needsCheck = margin < p_.closeScoreMargin || octaveOpen || levelInDoubt ||
                      result.salience < p_.weakBeatSalience;
  if (octaveOpen) result.confidence = std::min(result.confidence, decision * 0.5);
  // Two levels either of which a listener may take for the beat: at best an even chance.
  if (levelInDoubt) result.confidence = std::min(result.confidence, 0.5);
}

void TempoEstimator::assessSteadiness(double period, TempoEstimate& result) const {
  // The local beat period in overlapping windows: the autocorrelation peak of each window's onset
  // strength near the whole file's period, interpolated between lags.
  const auto window = static_cast<std::size_t>(p_.steadyWindowSeconds * frameRate_);
  const auto hop = std::max<std::size_t>(1, window / 2);
  const double reach = p_.steadySearchRange;
  const auto lo = static_cast<std::size_t>(std::floor(period * (1.0 - reach)));
  const auto hi = static_cast<std::size_t>(std::ceil(period * (1.0 + reach))) + 1;
  std::vector<double> local;
  std::vector<double> r(hi + 2);
  for (std::size_t start = 0; start + window <= onset_.size() && lo > 1; start += hop) {
    double mean = 0.0;
    for (std::size_t t = start; t < start + window; ++t) mean += onset_[t];
    mean /= static_cast<double>(window);
    for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
      double sum = 0.0;
      for (std::size_t t = start; t + lag < start + window; ++t)
        sum += (onset_[t] - mean) * (onset_[t + lag] - mean);
      r[lag] = sum / static_cast<double>(window - lag);
    }
    std::size_t peak = lo;
    for (std::size_t lag = lo; lag <= hi; ++lag) {
      if (r[lag] > r[peak]) peak = lag;
    }
    if (peak == lo || peak == hi || r[peak] <= 0.0) continue;  // no peak inside the range
    const double a = r[peak - 1], b = r[peak], c = r[peak + 1];
    const double curvature = a - 2.0 * b + c;
    const double offset = curvature < 0.0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    local.push_back(frameRate_ * 60.0 / (static_cast<double>(peak) + offset));
  }
  result.lowBpm = result.highBpm = result.bpm;
  if (local.size() < 3) return;
  // The range of the local tempo with the most extreme window at each end left out: one window
  // over a break or a fill is no drift.
  std::sort(local.begin(), local.end());
  const double low = local[1];
  const double high = local[local.size() - 2];
  result.lowBpm = std::round(std::min(low, result.bpm));
  result.highBpm = std::round(std::max(high, result.bpm));
  result.unsteady = (high - low) / result.bpm > p_.unsteadyShare;
}

std::size_t TempoEstimator::phaseSegmentFrames(double period) const {
  return static_cast<std::size_t>(
      std::max(p_.phaseSegmentBeats * period, p_.phaseSegmentSeconds * frameRate_));
}

TempoEstimate TempoEstimator::estimate(std::span<const float> samples, int sampleRate,
                                       const Progress& progress) {
  SpanSource source(samples, sampleRate);
  return estimate(source, progress);
}

TempoEstimate TempoEstimator::estimate(AudioSource& source, const Progress& progress) {
  TempoEstimate result;
  report(progress, 0);
  const int sampleRate = source.sampleRate();
  if (sampleRate <= 0 || source.expectedSamples() == 0) return result;

  Analysis& analysis = analysisFor(sampleRate);
  frameRate_ = static_cast<double>(sampleRate) / static_cast<double>(analysis.hop);
  float peak = 0.0f;
  std::uint64_t samples = 0;
  computeOnsetStrength(source, analysis, progress, peak, samples);
  const double seconds = static_cast<double>(samples) / sampleRate;
  result.seconds = seconds;
  if (peak < p_.silencePeak || seconds < p_.minSeconds) return result;
  const std::size_t frames = onset_.size();

  const double mean =
      frames > 0 ? std::accumulate(onset_.begin(), onset_.end(), 0.0) / static_cast<double>(frames)
                 : 0.0;
  const CentredOnset centred(onset_, mean);

  const double minPeriod = frameRate_ * 60.0 / p_.maxBpm;
  const double maxPeriod = frameRate_ * 60.0 / p_.minBpm;
  const std::size_t maxLag = static_cast<std::size_t>(std::ceil(maxPeriod)) + 1;
  if (frames < 2 * maxLag) return result;
  std::vector<double> r = autocorrelation(centred, maxLag);
  report(progress, 85);
  if (r[0] <= 0.0) return result;

  std::vector<AcfPeak> peaks =
      acfPeaks(r, static_cast<std::size_t>(std::floor(minPeriod)), maxLag - 1, p_.candidatePeaks);
  if (peaks.empty()) return result;
  result.periodicityZ = peaks.front().value * std::sqrt(static_cast<double>(frames));
  if (result.periodicityZ < p_.minPeriodicityZ) return result;

  const double segmentFrames = p_.segmentSeconds * frameRate_;
  for (AcfPeak& acfPeak : peaks) {
    const double refined = refinePeriod(centred, acfPeak.lag, phaseSegmentFrames(acfPeak.lag),
                                        p_.refineRange, p_.refineHarmonics);
#ifdef PULSEWRIGHT_TEMPO_TRACE
    std::fprintf(stderr, "  refine %.2f -> %.2f bpm\n", frameRate_ * 60.0 / acfPeak.lag,
                 frameRate_ * 60.0 / refined);
#endif
    acfPeak.lag = refined;
  }
  std::vector<double> lags;
  for (const AcfPeak& acfPeak : peaks) lags.push_back(acfPeak.lag);
  const std::vector<Candidate> candidates =
      candidateBeats(lags, minPeriod, maxPeriod, segmentFrames);
  report(progress, 92);
  const std::size_t chosen = chooseBeat(candidates, segmentFrames, source, result);
  if (chosen == candidates.size()) return result;
  const Candidate& best = candidates[chosen];

#ifdef PULSEWRIGHT_TEMPO_TRACE
  for (const AcfPeak& acfPeak : peaks) {
    std::fprintf(stderr, "  acf %.2f bpm r=%.3f\n", frameRate_ * 60.0 / acfPeak.lag, acfPeak.value);
  }
  for (const Candidate& c : candidates) {
    std::fprintf(stderr, "  cand %.2f bpm sal=%.4f score=%.3f%s\n", frameRate_ * 60.0 / c.period,
                 c.salience, c.score, &c == &best ? " *" : "");
  }
#endif

  const double period = refinePeriod(centred, best.period, phaseSegmentFrames(best.period),
                                     p_.refineRange, p_.refineHarmonics);
  // An onset frame stands for the middle of its window.
  const double frameOffset =
      0.5 * static_cast<double>(analysis.fft.size()) / static_cast<double>(sampleRate);
  describeBeat(period, segmentFrames, frameOffset, result);
  report(progress, 100);
  return result;
}

std::vector<TempoEstimator::Candidate> TempoEstimator::candidateBeats(
    const std::vector<double>& lags, double minPeriod, double maxPeriod,
    double segmentFrames) const {
  std::vector<Candidate> candidates;
  for (const double lag : lags) {
    for (double ratio : kTempoRatios) {
      const double period = lag / ratio;
      if (period < minPeriod || period > maxPeriod) continue;
      const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
        return std::abs(c.period / period - 1.0) < 0.02;
      });
      if (known) continue;
      Candidate candidate;
      candidate.period = period;
      candidate.salience =
          pulseSalience(onset_, period, std::max(segmentFrames, p_.segmentBeats * period),
                        p_.pulseToleranceSeconds * frameRate_);
      const double bpm = frameRate_ * 60.0 / period;
      const double octaves = std::log2(bpm / p_.priorCentreBpm) / p_.priorWidthOctaves;
      // The evidence for a pulse train is its matched-filter signal-to-noise ratio: the salience
      // of one beat times the square root of the number of beats, which grows with the tempo.
      candidate.score = std::log(std::max(candidate.salience, 1e-12)) +
                        p_.beatCountWeight * std::log(bpm) - 0.5 * octaves * octaves;
      candidates.push_back(candidate);
    }
  }
  return candidates;
}

std::size_t TempoEstimator::chooseBeat(const std::vector<Candidate>& candidates,
                                       double segmentFrames, AudioSource& source,
                                       TempoEstimate& result) {
  const auto best =
      std::max_element(candidates.begin(), candidates.end(),
                       [](const Candidate& x, const Candidate& y) { return x.score < y.score; });
  if (best == candidates.end() || best->salience < p_.minBeatSalience) return candidates.size();
  std::size_t chosen = static_cast<std::size_t>(best - candidates.begin());
  chosen = preferDenserRelative(candidates, chosen, segmentFrames, result.denserShare);
  chosen = preferSlowerByHarmony(candidates, chosen, source, result.harmonicShare);
  // The best rival: the highest-scoring candidate that is another reading (not the same period).
  double rival = -1e300;
  for (const Candidate& c : candidates) {
    if (std::abs(c.period / candidates[chosen].period - 1.0) >= 0.02)
      rival = std::max(rival, c.score);
  }
  result.octaveMargin = candidates[chosen].score - rival;
  result.salience = candidates[chosen].salience;
  return chosen;
}

void TempoEstimator::describeBeat(double period, double segmentFrames, double frameOffset,
                                  TempoEstimate& result) const {
  const double bpm = frameRate_ * 60.0 / period;
  result.hasTempo = true;
  result.bpm = std::round(bpm / p_.reportStepBpm) * p_.reportStepBpm;
  result.halfBeatShare =
      halfBeatShare(onset_, period, std::max(segmentFrames, p_.segmentBeats * period),
                    p_.pulseToleranceSeconds * frameRate_);
  assessConfidence(result);
  assessSteadiness(period, result);
  BeatGrid grid = trackBeats(onset_, frameRate_, frameOffset, period);
  result.beats = std::move(grid.beats);
  result.firstBeat = grid.firstBeat;
  result.beatPeriod = grid.period;
#ifdef PULSEWRIGHT_TEMPO_TRACE
  std::fprintf(
      stderr,
      "diag bpm=%.1f halfbeat=%.3f margin=%.3f denser=%.3f harmonic=%.3f salience=%.3f z=%.1f conf=%.2f check=%d unsteady=%d range=%.0f-%.0f\n",
      result.bpm, result.halfBeatShare, result.octaveMargin, result.denserShare,
      result.harmonicShare, result.salience, result.periodicityZ, result.confidence,
      result.needsCheck ? 1 : 0, result.unsteady ? 1 : 0, result.lowBpm, result.highBpm);
#endif
}

}  // namespace pulsewright::tempo
