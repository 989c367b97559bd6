// The chord-change check that settles a close octave call: where a bass line changes tells a
// beat from the eighth notes between beats.

#include "tempo/harmonic_change.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tempo/test_audio.h"

namespace pulsewright::tempo {
namespace {

using test::Signal;

constexpr int kRate = 22050;

// A source that cannot be read a second time, as a file removed after its first pass.
class OneShotSource final : public AudioSource {
 public:
  explicit OneShotSource(const Signal& samples) : inner_(samples, kRate) {}
  int sampleRate() const override { return kRate; }
  std::uint64_t expectedSamples() const override { return inner_.expectedSamples(); }
  std::size_t read(std::span<float> out) override { return inner_.read(out); }
  bool rewind() override { return false; }

 private:
  SpanSource inner_;
};

// Hi-hats on every eighth note at 200 a minute (a reading with a beat of 0.3 s) over a quiet bass
// line. The verdict on that reading: when the bass changes every 0.6 s, one of its two beat
// positions carries no change (it is twice the beat); when it changes every 0.3 s, both do.
TEST(HarmonicChange, TellsTheBeatFromTheEighthsBetween) {
  const TempoParameters parameters;
  const Signal hats = test::eighthNoteGroove(100.0, 30.0, kRate, 0.0f);
  struct Case {
    double changesPerMinute;
    bool eighthsBetweenBeats;
  };
  const Case cases[] = {{100.0, true}, {200.0, false}};
  HarmonicChange harmonic(parameters);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.changesPerMinute) + " changes a minute");
    const Signal music = test::mix(hats, test::bassLine(c.changesPerMinute, 30.0, kRate, 0.01f));
    SpanSource source(music, kRate);
    const double share = harmonic.offBeatShare(source, 0.3);
    EXPECT_GE(share, 0.0);
    EXPECT_LE(share, 1.0);
    EXPECT_EQ(share < parameters.harmonicOffBeatShare, c.eighthsBetweenBeats) << share;
  }
}

// No tone in the register (clicks only), or audio that cannot be read again: no evidence either
// way, which is a share of 1.
TEST(HarmonicChange, GivesNoEvidenceWithoutTonesOrASecondReading) {
  HarmonicChange harmonic{TempoParameters{}};
  const Signal clicks = test::clickTrack(120.0, 20.0, kRate);
  SpanSource source(clicks, kRate);
  EXPECT_EQ(harmonic.offBeatShare(source, 0.25), 1.0);
  const Signal music = test::mix(test::eighthNoteGroove(100.0, 20.0, kRate, 0.0f),
                                 test::bassLine(100.0, 20.0, kRate, 0.01f));
  OneShotSource once(music);
  EXPECT_EQ(harmonic.offBeatShare(once, 0.3), 1.0);
}

}  // namespace
}  // namespace pulsewright::tempo
