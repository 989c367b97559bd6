// The tempo estimator on audio made here: click tracks at several tempos and sample rates, audio
// without a beat, and the same estimate however the audio is handed over.

#include "tempo/tempo_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "tests/tempo/test_audio.h"

namespace pulsewright::tempo {
namespace {

using test::Signal;

// Hands the audio over in small, odd-sized pieces, as a file read block by block would.
class TrickleSource final : public AudioSource {
 public:
  TrickleSource(const Signal& samples, int sampleRate, std::size_t piece)
      : inner_(samples, sampleRate),
        piece_(piece) {}
  int sampleRate() const override { return inner_.sampleRate(); }
  std::uint64_t expectedSamples() const override { return inner_.expectedSamples(); }
  std::size_t read(std::span<float> out) override {
    return inner_.read(out.first(std::min(out.size(), piece_)));
  }
  bool rewind() override { return inner_.rewind(); }

 private:
  SpanSource inner_;
  std::size_t piece_;
};

TEST(TempoEstimator, ReadsClickTracksAtTheirTempo) {
  struct Case {
    double bpm;
    int sampleRate;
  };
  const Case cases[] = {{70.0, 22050}, {100.0, 44100}, {128.0, 11025}, {174.0, 22050}};
  TempoEstimator estimator;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpm) + " BPM at " + std::to_string(c.sampleRate) + " Hz");
    const Signal clicks = test::clickTrack(c.bpm, 20.0, c.sampleRate);
    std::vector<int> progress;
    const TempoEstimate estimate =
        estimator.estimate(clicks, c.sampleRate, [&](int p) { progress.push_back(p); });
    ASSERT_TRUE(estimate.hasTempo);
    EXPECT_NEAR(estimate.bpm, c.bpm, 0.01 * c.bpm);
    EXPECT_NEAR(estimate.seconds, 20.0, 1e-3);
    // A steady click: its local tempo stays within the tolerance of a right tempo.
    EXPECT_FALSE(estimate.unsteady);
    EXPECT_LE(estimate.lowBpm, estimate.highBpm);
    EXPECT_NEAR(estimate.lowBpm, c.bpm, 0.04 * c.bpm);
    EXPECT_NEAR(estimate.highBpm, c.bpm, 0.04 * c.bpm);
    EXPECT_GE(estimate.confidence, 0.0);
    EXPECT_LE(estimate.confidence, 1.0);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 100);
  }
}

TEST(TempoEstimator, FindsNoTempoWithoutABeat) {
  struct Case {
    const char* name;
    Signal signal;
  };
  const Case cases[] = {
      {"silence", test::silence(10.0, 22050)},
      {"two seconds of clicks", test::clickTrack(120.0, 2.0, 22050)},
      {"a steady chord", test::steadyTone({220.0, 277.2, 329.6}, 10.0, 22050, 0.8f)},
  };
  TempoEstimator estimator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempoEstimate estimate = estimator.estimate(c.signal, 22050, {});
    EXPECT_FALSE(estimate.hasTempo);
    EXPECT_EQ(estimate.bpm, 0.0);
    EXPECT_NEAR(estimate.seconds, static_cast<double>(c.signal.size()) / 22050, 1e-6);
  }
}

// A bare pulse far from the preferred tapping rate, with nothing between its beats, is as easily
// felt at half the rate: it is flagged however clear its onsets, and its confidence is at best an
// even chance. The same pulse with a softer click halfway between the beats (an eighth-note layer
// that anchors the beat above it), or a bare pulse near the preferred rate, is not flagged.
TEST(TempoEstimator, FlagsABarePulseFarFromThePreferredRate) {
  const int rate = 22050;
  const double bpm = 180.0;
  const double seconds = 30.0;
  const Signal bare = test::clickTrack(bpm, seconds, rate);
  Signal halfway(static_cast<std::size_t>(0.5 * 60.0 / bpm * rate), 0.0f);
  for (float s : test::clickTrack(bpm, seconds, rate)) halfway.push_back(0.5f * s);
  halfway.resize(bare.size());
  const Signal subdivided = test::mix(bare, halfway);

  TempoEstimator estimator;
  const TempoEstimate doubtful = estimator.estimate(bare, rate, {});
  ASSERT_TRUE(doubtful.hasTempo);
  ASSERT_NEAR(doubtful.bpm, bpm, 0.01 * bpm);
  EXPECT_LT(doubtful.halfBeatShare, 0.0);
  EXPECT_TRUE(doubtful.needsCheck);
  EXPECT_LE(doubtful.confidence, 0.5);

  const TempoEstimate anchored = estimator.estimate(subdivided, rate, {});
  ASSERT_TRUE(anchored.hasTempo);
  ASSERT_NEAR(anchored.bpm, bpm, 0.01 * bpm);
  EXPECT_GT(anchored.halfBeatShare, 0.0);
  EXPECT_FALSE(anchored.needsCheck);

  const TempoEstimate preferred =
      estimator.estimate(test::clickTrack(120.0, seconds, rate), rate, {});
  ASSERT_TRUE(preferred.hasTempo);
  ASSERT_NEAR(preferred.bpm, 120.0, 1.2);
  EXPECT_LT(preferred.halfBeatShare, 0.0);
  EXPECT_FALSE(preferred.needsCheck);
}

// The estimate does not depend on how the audio arrives: whole, or a few hundred samples at a
// time (the analysis windows then straddle the pieces), including the second pass of the
// chord-change check that an even hi-hat stream over a bass line asks for.
TEST(TempoEstimator, SameEstimateHoweverTheAudioArrives) {
  const int rate = 22050;
  struct Case {
    const char* name;
    Signal signal;
  };
  const Case cases[] = {
      {"drums", test::drumPattern(128.0, 20.0, rate)},
      {"hi-hats over a bass line", test::mix(test::eighthNoteGroove(100.0, 20.0, rate, 0.0f),
                                             test::bassLine(100.0, 20.0, rate, 0.01f))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoEstimator whole;
    const TempoEstimate expected = whole.estimate(c.signal, rate, {});
    TrickleSource source(c.signal, rate, 997);
    TempoEstimator trickled;
    const TempoEstimate got = trickled.estimate(source, {});
    ASSERT_TRUE(expected.hasTempo);
    EXPECT_EQ(got.bpm, expected.bpm);
    EXPECT_EQ(got.confidence, expected.confidence);
    EXPECT_EQ(got.harmonicShare, expected.harmonicShare);
    EXPECT_EQ(got.lowBpm, expected.lowBpm);
    EXPECT_EQ(got.highBpm, expected.highBpm);
    EXPECT_EQ(trickled.lastOnsetStrength(), whole.lastOnsetStrength());
  }
}

}  // namespace
}  // namespace pulsewright::tempo
