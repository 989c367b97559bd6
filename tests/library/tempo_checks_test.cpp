// The tempo checks table beside the tracks: kept per path, listed when a person should look,
// cleared by "looks right", and absent from a library that never had one.

#include "library/tempo_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "library/schema.h"
#include "library/track_records.h"
#include "tests/library/library_test_support.h"

namespace pulsewright::library {
namespace {

using test::rowsOf;
using test::TempDir;

class TempoChecksTest : public ::testing::Test {
 protected:
  void addMeasured(const std::string& path, const std::string& bpm) {
    insertDetectedTrack(*library, "|aArtist|tTitle " + path + "|b" + bpm, path, 200);
  }
  TempDir dir;
  std::unique_ptr<TrackLibrary> library = openTrackLibrary((dir / "bpm.db").string());
};

TEST_F(TempoChecksTest, ALibraryWithoutTheTableHasNoChecks) {
  EXPECT_EQ(listTempoChecks(*library), "");
  confirmTempo(*library, "|p/music/a.mp3");  // nothing to clear, nothing created
  EXPECT_TRUE(
      rowsOf(*library, "SELECT name FROM sqlite_master WHERE name = 'tempo_checks'").empty());
}

TEST_F(TempoChecksTest, ListsFlaggedAndUnsteadyTracksAndLooksRightClearsTheFlag) {
  addMeasured("/music/sure.mp3", "128.000000");
  addMeasured("/music/doubt.mp3", "178.700000");
  addMeasured("/music/live.mp3", "121.000000");
  keepTempoCheck(*library, "/music/sure.mp3", {0.95, false, false, 128.0, 128.0});
  keepTempoCheck(*library, "/music/doubt.mp3", {0.07, true, false, 178.0, 179.0});
  keepTempoCheck(*library, "  /music/live.mp3 ",
                 {0.8, false, true, 117.6, 126.4});  // stored trimmed, as tracks
  EXPECT_EQ(listTempoChecks(*library),
            "|p/music/doubt.mp3|b178.700000|c0.070000|k1|u0|r178-179|i2|hmeasured\n"
            "|p/music/live.mp3|b121.000000|c0.800000|k0|u1|r118-126|i3|hmeasured");

  confirmTempo(*library, "|p/music/doubt.mp3");
  EXPECT_EQ(listTempoChecks(*library),
            "|p/music/live.mp3|b121.000000|c0.800000|k0|u1|r118-126|i3|hmeasured");
  // The tracks table is untouched by all of it.
  EXPECT_EQ(rowsOf(*library, "SELECT COUNT(*) FROM tracks WHERE Detection = 1"),
            (std::vector<std::vector<std::string>>{{"3"}}));

  // A new measurement of the same path replaces its check.
  keepTempoCheck(*library, "/music/doubt.mp3", {0.1, true, false, 89.0, 90.0});
  EXPECT_EQ(
      rowsOf(*library,
             "SELECT COUNT(*), MAX(NeedsCheck) FROM tempo_checks WHERE Path = '/music/doubt.mp3'"),
      (std::vector<std::vector<std::string>>{{"1", "1"}}));
}

// A tempo typed by a person ends the check; the drift stays shown.
TEST_F(TempoChecksTest, ATypedTempoNeedsNoCheck) {
  addMeasured("/music/doubt.mp3", "178.700000");
  keepTempoCheck(*library, "/music/doubt.mp3", {0.07, true, true, 170.0, 180.0});
  EXPECT_EQ(listTempoChecks(*library),
            "|p/music/doubt.mp3|b178.700000|c0.070000|k1|u1|r170-180|i1|hmeasured");
  updateTrackBPM(*library, "|p/music/doubt.mp3|b89.350000");
  EXPECT_EQ(listTempoChecks(*library),
            "|p/music/doubt.mp3|b89.350000|c0.070000|k0|u1|r170-180|i1|hhand");
  keepTempoCheck(*library, "/music/doubt.mp3", {0.07, true, false, 178.0, 179.0});
  EXPECT_EQ(listTempoChecks(*library), "");
}

TEST_F(TempoChecksTest, PathsAreBoundNotSpliced) {
  const std::string odd = "/music/it's'); DROP TABLE tracks; --.mp3";
  addMeasured(odd, "100.000000");
  keepTempoCheck(*library, odd, {0.0, true, false, 100.0, 100.0});
  EXPECT_EQ(listTempoChecks(*library),
            "|p" + odd + "|b100.000000|c0.000000|k1|u0|r100-100|i1|hmeasured");
  confirmTempo(*library, "|p" + odd);
  EXPECT_EQ(listTempoChecks(*library), "");
  EXPECT_EQ(rowsOf(*library, "SELECT COUNT(*) FROM tracks"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(TempoChecksTest, APathWithALineBreakIsLeftOutOfTheList) {
  keepTempoCheck(*library, "/music/two\nlines.mp3", {0.0, true, false, 90.0, 90.0});
  keepTempoCheck(*library, "/music/one.mp3", {0.0, true, false, 90.0, 90.0});
  EXPECT_EQ(listTempoChecks(*library),
            "|p/music/one.mp3|b0.000000|c0.000000|k1|u0|r90-90|i|hmeasured");
}

}  // namespace
}  // namespace pulsewright::library
