#include "tempo/beat_tracker.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pulsewright::tempo {
namespace {

// How strongly a beat keeps to the period: the penalty of an interval of r periods is
// kTightness * log(r)^2, against onsets measured in standard deviations.
constexpr double kTightness = 100.0;

std::vector<double> smoothedAndScaled(const std::vector<float>& onset, double period) {
  // A Gaussian of a thirty-second of the period, so that a beat is one peak, not a few frames.
  const double sigma = std::max(0.5, period / 32.0);
  const auto reach = static_cast<long>(std::ceil(3 * sigma));
  std::vector<double> kernel;
  for (long k = -reach; k <= reach; ++k)
    kernel.push_back(
        std::exp(-0.5 * (static_cast<double>(k) / sigma) * (static_cast<double>(k) / sigma)));
  const auto n = static_cast<long>(onset.size());
  std::vector<double> out(onset.size(), 0.0);
  for (long t = 0; t < n; ++t) {
    double sum = 0.0;
    for (long k = -reach; k <= reach; ++k) {
      if (t + k >= 0 && t + k < n) sum += kernel[k + reach] * onset[t + k];
    }
    out[t] = sum;
  }
  const double count = std::max(1.0, static_cast<double>(n));
  const double mean = std::accumulate(out.begin(), out.end(), 0.0) / count;
  double variance = 0.0;
  for (double v : out) variance += (v - mean) * (v - mean);
  const double deviation = std::sqrt(variance / count);
  if (deviation > 0) {
    for (double& v : out) v /= deviation;
  }
  return out;
}

// The frame of the best beat train, by dynamic programming: the frames of its beats, rising.
std::vector<long> bestTrain(const std::vector<double>& strength, double period) {
  const auto n = static_cast<long>(strength.size());
  std::vector<double> score(strength.size());
  std::vector<long> previous(strength.size(), -1);
  const auto nearest = static_cast<long>(std::max(1.0, std::round(period / 2)));
  const auto farthest = static_cast<long>(std::round(2 * period));
  for (long t = 0; t < n; ++t) {
    double best = 0.0;
    long from = -1;
    for (long gap = nearest; gap <= farthest && t - gap >= 0; ++gap) {
      const double penalty = std::log(static_cast<double>(gap) / period);
      const double candidate = score[t - gap] - kTightness * penalty * penalty;
      if (from < 0 || candidate > best) {
        best = candidate;
        from = t - gap;
      }
    }
    score[t] = strength[t] + (from >= 0 ? std::max(best, 0.0) : 0.0);
    previous[t] = from >= 0 && best > 0.0 ? from : -1;
  }
  // The train ends at its best frame within the last period.
  long end = n - 1;
  for (long t = std::max(0L, n - static_cast<long>(std::ceil(period))); t < n; ++t) {
    if (score[t] > score[end]) end = t;
  }
  std::vector<long> beats;
  for (long t = end; t >= 0; t = previous[t]) beats.push_back(t);
  std::reverse(beats.begin(), beats.end());
  return beats;
}

// A beat's frame refined to where the smoothed strength peaks (a parabola through three frames).
double refined(const std::vector<double>& strength, long t) {
  if (t <= 0 || t + 1 >= static_cast<long>(strength.size())) return static_cast<double>(t);
  const double a = strength[t - 1];
  const double b = strength[t];
  const double c = strength[t + 1];
  const double curve = a - 2 * b + c;
  if (curve >= 0) return static_cast<double>(t);
  return static_cast<double>(t) + std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
}

}  // namespace

BeatGrid trackBeats(const std::vector<float>& onset, double frameRate, double frameOffsetSeconds,
                    double period) {
  BeatGrid grid;
  if (onset.empty() || !(period > 1.0) || !(frameRate > 0.0)) return grid;
  const std::vector<double> strength = smoothedAndScaled(onset, period);
  for (long t : bestTrain(strength, period))
    grid.beats.push_back(refined(strength, t) / frameRate + frameOffsetSeconds);
  if (grid.beats.size() < 4) return grid;

  // The line through the beats: each beat numbered by how many periods it lies from the first,
  // so that a beat the train skipped or doubled does not bend it.
  const double step = period / frameRate;
  double sk = 0, st = 0, skk = 0, skt = 0;
  const double first = grid.beats.front();
  for (double t : grid.beats) {
    const double k = std::round((t - first) / step);
    sk += k;
    st += t;
    skk += k * k;
    skt += k * t;
  }
  const auto count = static_cast<double>(grid.beats.size());
  const double slope = (count * skt - sk * st) / (count * skk - sk * sk);
  if (!(slope > 0)) return grid;
  const double intercept = (st - slope * sk) / count;
  grid.period = slope;
  grid.firstBeat = intercept - std::floor(intercept / slope) * slope;
  return grid;
}

}  // namespace pulsewright::tempo
