// The tempo module on audio made by the system's tools (sox, lame): a Linux build machine's.

#include "tests/support/temp_dir.h"
#include "tests/tempo/tempo_module_fixture.h"

namespace pulsewright::test {
namespace {

TEST_F(TempoModuleTest, SteadyToneMadeByToolsGivesNoTempo) {
  const std::string sine = (dir_ / "sine.wav").string();
  const std::string mp3 = (dir_ / "sine.mp3").string();
  const std::string decoded = (dir_ / "decoded.wav").string();
  ASSERT_EQ(runShell("sox -n -r 22050 -c 1 -b 16 '" + sine + "' synth 20 sine 440"), 0);
  ASSERT_EQ(runShell("lame --quiet '" + sine + "' '" + mp3 + "'"), 0);
  ASSERT_EQ(runShell("lame --quiet --decode '" + mp3 + "' '" + decoded + "'"), 0);
  for (const std::string& path : {sine, decoded}) {
    SCOPED_TRACE(path);
    auto m = measure(*processor_, path);
    EXPECT_THAT(m->recorder.finals, ::testing::ElementsAre("noTempo"));
    EXPECT_NEAR(m->playLength, 20.0, 0.1);
  }
}

}  // namespace
}  // namespace pulsewright::test
