// Where the estimator puts the beats, on audio whose beats are known to the sample: a steady
// pattern that starts after a pause, and one whose tempo glides.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tempo/beat_tracker.h"
#include "tempo/tempo_estimator.h"
#include "tests/tempo/test_audio.h"

namespace pulsewright::tempo {
namespace {

using test::Signal;

constexpr int kRate = 22050;

Signal after(double pauseSeconds, const Signal& signal) {
  Signal out = test::silence(pauseSeconds, kRate);
  out.insert(out.end(), signal.begin(), signal.end());
  return out;
}

// The beat of the grid nearest to t, minus t.
double gridError(const TempoEstimate& e, double t) {
  const double k = std::round((t - e.firstBeat) / e.beatPeriod);
  return e.firstBeat + k * e.beatPeriod - t;
}

// The share of true beats that one of the found beats lies within `tolerance` of.
double shareFound(const std::vector<double>& found, const std::vector<double>& truth,
                  double tolerance) {
  std::size_t hit = 0;
  for (double t : truth) {
    const auto at = std::lower_bound(found.begin(), found.end(), t - tolerance);
    if (at != found.end() && std::abs(*at - t) <= tolerance) ++hit;
  }
  return truth.empty() ? 0.0 : static_cast<double>(hit) / static_cast<double>(truth.size());
}

TEST(BeatTracker, ASteadyTrackGetsItsFirstBeatAndAPeriodThatHoldsToTheEnd) {
  struct Case {
    double bpm;
    double pause;
    bool clicks;
  };
  const Case cases[] = {
      {128.0, 0.37, false}, {92.5, 1.05, false}, {174.0, 0.2, true}, {140.0, 0.0, false}};
  TempoEstimator estimator;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpm) + " BPM after " + std::to_string(c.pause) + " s");
    const double seconds = 30.0;
    const Signal music = c.clicks ? test::clickTrack(c.bpm, seconds, kRate)
                                  : test::drumPattern(c.bpm, seconds, kRate);
    const TempoEstimate e = estimator.estimate(after(c.pause, music), kRate, {});
    ASSERT_TRUE(e.hasTempo);
    ASSERT_GT(e.beatPeriod, 0.0);
    const double period = 60.0 / c.bpm;
    EXPECT_NEAR(e.beatPeriod, period, period * 2e-4);
    // The first beat lies within the first period, on a beat of the music.
    EXPECT_GE(e.firstBeat, 0.0);
    EXPECT_LT(e.firstBeat, e.beatPeriod);
    EXPECT_NEAR(std::remainder(e.firstBeat - c.pause, period), 0.0, 0.006);
    // And the line still meets the music's beats at the end of the track.
    EXPECT_NEAR(gridError(e, c.pause + std::floor((seconds - 1) / period) * period), 0.0, 0.006);

    std::vector<double> truth;
    for (double t = c.pause; t < c.pause + seconds - 0.5; t += period) truth.push_back(t);
    EXPECT_GE(shareFound(e.beats, truth, 0.015), 0.95);
  }
}

TEST(BeatTracker, AGlidingTempoKeepsItsBeatTimes) {
  const double seconds = 40.0;
  const double from = 110.0;
  const double to = 130.0;
  const Signal music = test::drumPatternChanging(from, to, seconds, kRate, true);
  // The generator's beats: a beat on every whole turn of the phase, sample by sample.
  std::vector<double> truth;
  double phase = 0.0;
  for (std::size_t i = 0; i < music.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    if (phase >= static_cast<double>(truth.size())) truth.push_back(t);
    phase += (from + (to - from) * t / seconds) / 60.0 / kRate;
  }
  truth.pop_back();  // the last beat's sound is cut off by the end
  TempoEstimator estimator;
  const TempoEstimate e = estimator.estimate(music, kRate, {});
  ASSERT_TRUE(e.hasTempo);
  EXPECT_TRUE(e.unsteady);
  EXPECT_GE(shareFound(e.beats, truth, 0.020), 0.95);
  EXPECT_LE(e.beats.size(), truth.size() + 2);  // no beats made up between the real ones
}

TEST(BeatTracker, NoBeatsFromNothing) {
  EXPECT_TRUE(trackBeats({}, 86.0, 0.0, 40.0).beats.empty());
  const std::vector<float> flat(2000, 0.0f);
  const BeatGrid grid = trackBeats(flat, 86.0, 0.0, 0.0);
  EXPECT_TRUE(grid.beats.empty());
  EXPECT_EQ(grid.period, 0.0);
}

}  // namespace
}  // namespace pulsewright::tempo
