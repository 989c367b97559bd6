// How a tempo was set: the quick fixes and their undo, the tempos a person set that nothing
// measured later replaces, the tag's second opinion in the check list, and the beats kept for
// the click.

#include "library/tempo_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "library/schema.h"
#include "library/tempo_checks.h"
#include "library/track_listing.h"
#include "library/track_records.h"
#include "tests/library/library_test_support.h"

namespace pulsewright::library {
namespace {

using test::rowsOf;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Checks that the library keeps how each tempo was set, next to the tempo itself. A test first
// stores a measured track with addMeasured, then changes it with setTempo, whose returned record
// restoreTempo accepts once the path is put in front. The fixture's stateOf joins the track, its
// source and its check by path, so one row shows the effect on three tables. The same path ties in
// the tag's second opinion, which can put a track on the check list, and the beats kept for the
// click. The stub tag reader serves the calls that need one.
class NoTags : public core::TagReader {
 public:
  // Ignores both arguments and answers with an empty text, so what a test stores comes from its
  // own record and not from tags in a file.
  std::string readTrackTags(const std::string&, bool) const override { return {}; }
};

class TempoSourceTest : public ::testing::Test {
 protected:
  // Does what a measurement leaves behind, in three steps: the track, its check, and the mark that
  // it was measured together with the tag's tempo if there is one. The check is steady, with
  // confidence 0.2 and a range of 0 to 0, so needsCheck and tag are what decide whether the track
  // is listed.
  void addMeasured(const std::string& path, const std::string& bpm, bool needsCheck,
                   std::optional<double> tag = std::nullopt) {
    insertDetectedTrack(*library, "|aArtist|tTitle " + path + "|b" + bpm, path, 200);
    keepTempoCheck(*library, path, {0.2, needsCheck, false, 0.0, 0.0});
    noteMeasured(*library, path, tag);
  }
  Rows stateOf(const std::string& path) {
    // The left joins keep a track that has no source or check row. The path is spliced into the
    // statement, so it must not contain an apostrophe.
    return rowsOf(*library,
                  "SELECT t.BPM, t.Detection, s.SetBy, c.NeedsCheck FROM tracks t LEFT JOIN "
                  "tempo_source s ON s.Path = t.LastPath LEFT JOIN tempo_checks c ON c.Path = "
                  "t.LastPath WHERE t.LastPath = '" +
                      path + "'");
  }
  TempDir dir;
  std::unique_ptr<TrackLibrary> library = openTrackLibrary((dir / "bpm.db").string());
};

TEST_F(TempoSourceTest, AQuickFixLeavesTheListAndItsUndoPutsEverythingBack) {
  addMeasured("/music/fast.mp3", "180.000000", true);
  // A second flagged track that no fix touches, to show that a fix takes just its own row off the
  // list.
  addMeasured("/music/other.mp3", "100.000000", true);
  const Rows before = stateOf("/music/fast.mp3");
  ASSERT_EQ(before, (Rows{{"180.0", "1", "measured", "1"}}));

  struct Case {
    const char* fix;
    std::string how;
    std::string bpm;
    Rows after;
  };
  // The three fixes that set a tempo change Detection to 2 and leave the stored NeedsCheck at 1,
  // and still the track leaves the list. Confirming keeps 180 and Detection 1 and clears
  // NeedsCheck instead.
  const Case cases[] = {
      {"halve", "hand", "90.000000", {{"90.0", "2", "hand", "1"}}},
      {"tap", "tapped", "91.200000", {{"91.2", "2", "tapped", "1"}}},
      {"the tag's", "tag", "120.000000", {{"120.0", "2", "tag", "1"}}},
      {"looks right", "confirmed", "", {{"180.0", "1", "confirmed", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fix);
    const std::string undo = setTempo(*library, "|p/music/fast.mp3|b" + c.bpm + "|h" + c.how);
    // The record holds the state before the fix. It is the same for each case because the round
    // before has put that state back.
    EXPECT_EQ(undo, "|b180.0|d1|hmeasured|k1");
    EXPECT_EQ(stateOf("/music/fast.mp3"), c.after);
    // Gone from the list at once; the other row stays.
    EXPECT_EQ(listTempoChecks(*library).find("fast.mp3"), std::string::npos);
    EXPECT_NE(listTempoChecks(*library).find("other.mp3"), std::string::npos);

    // The undo record carries no path, so the path is put in front of it.
    restoreTempo(*library, "|p/music/fast.mp3" + undo);
    EXPECT_EQ(stateOf("/music/fast.mp3"), before);
    EXPECT_NE(listTempoChecks(*library).find("|p/music/fast.mp3|b180.000000"), std::string::npos);
  }
  // Submitted goes to 0 with every change: a corrected tempo is sent again.
  EXPECT_EQ(rowsOf(*library, "SELECT Submitted FROM tracks WHERE LastPath = '/music/fast.mp3'"),
            (Rows{{"0"}}));
}

TEST_F(TempoSourceTest, ATempoAPersonSetIsKeptAgainstLaterMeasurements) {
  addMeasured("/music/measured.mp3", "128.000000", false);
  EXPECT_FALSE(personalTempo(*library, "/music/measured.mp3"));
  EXPECT_FALSE(personalTempo(*library, "/music/unknown.mp3"));
  for (const char* how : {"tapped", "hand", "tag", "confirmed"}) {
    SCOPED_TRACE(how);
    addMeasured(std::string("/music/") + how + ".mp3", "150.000000", true);
    setTempo(*library, std::string("|p/music/") + how + ".mp3|b75.000000|h" + how);
    const std::optional<double> kept =
        personalTempo(*library, std::string("/music/") + how + ".mp3");
    ASSERT_TRUE(kept);
    // Each request sends 75, but confirming keeps the measured 150 and ignores the tempo sent with
    // it.
    EXPECT_EQ(*kept, std::string(how) == "confirmed" ? 150.0 : 75.0);
    EXPECT_EQ(setByOf(*library, std::string("/music/") + how + ".mp3"), how);
  }
  // A tempo typed before the table existed was set by a person too.
  addTrack(*library, NoTags(), "|p/music/typed.mp3|b99|d200");
  EXPECT_EQ(personalTempo(*library, "/music/typed.mp3"), 99.0);
  // The listing shows a track added this way without an h field, yet setByOf answers "hand" for
  // it.
  EXPECT_EQ(setByOf(*library, "/music/typed.mp3"), "hand");
}

TEST_F(TempoSourceTest, TheListingSaysHowEachTempoWasSet) {
  const auto listing = [&] {
    std::string all;
    std::atomic<bool> cancel{false};
    // The batches are joined before searching, so it doesn't matter where one ends and the next
    // begins.
    sendTrackList(*library, readListRequest("|r1"), cancel, [&](std::string_view batch) {
      all += batch;
      return true;
    });
    return all;
  };
  addTrack(*library, NoTags(), "|p/music/typed.mp3|b99|d200");
  // A library without the table lists as it always did.
  EXPECT_EQ(listing().find("|h"), std::string::npos);
  addMeasured("/music/measured.mp3", "120.000000", true);
  addMeasured("/music/tapped.mp3", "150.000000", true);
  setTempo(*library, "|p/music/tapped.mp3|b75|htapped");
  const std::string rows = listing();
  // The next field follows d2 directly, which proves that no h stands between them.
  EXPECT_NE(rows.find("|p/music/typed.mp3|l200|d2|i"), std::string::npos) << rows;  // no h
  EXPECT_NE(rows.find("|p/music/measured.mp3|l200|d1|hmeasured"), std::string::npos) << rows;
  EXPECT_NE(rows.find("|p/music/tapped.mp3|l200|d2|htapped"), std::string::npos) << rows;
}

// A tempo taken from the tag by takeTagTempo (marked in tag_tempos) is one from the tag again
// after a fix is undone.
TEST_F(TempoSourceTest, AnUndoneFixOfATagTempoIsTheTagsAgain) {
  storeTagTempo(*library, NoTags(), "/music/tagged.mp3", 128.0, 200);
  EXPECT_EQ(setByOf(*library, "/music/tagged.mp3"), "tag");
  const std::string before = setTempo(*library, "|p/music/tagged.mp3|b64|hhand");
  // This test keeps no check for the track, and the undo record gives k0.
  EXPECT_EQ(before, "|b128.0|d2|htag|k0");
  // The mark counts while the track still has the marked tempo: after the fix the track holds 64
  // and the mark 128, so the join finds nothing.
  EXPECT_EQ(
      rowsOf(
          *library,
          "SELECT COUNT(*) FROM tag_tempos t JOIN tracks r ON r.LastPath = t.Path AND r.BPM = t.BPM"),
      (Rows{{"0"}}));
  restoreTempo(*library, "|p/music/tagged.mp3" + before);
  EXPECT_EQ(setByOf(*library, "/music/tagged.mp3"), "tag");
  // With 128 back in the track, the mark that was there all along matches again.
  EXPECT_EQ(
      rowsOf(
          *library,
          "SELECT COUNT(*) FROM tag_tempos t JOIN tracks r ON r.LastPath = t.Path AND r.BPM = t.BPM"),
      (Rows{{"1"}}));
}

TEST_F(TempoSourceTest, BadFixesAreRefusedAndChangeNothing) {
  addMeasured("/music/a.mp3", "120.000000", true);
  const Rows before = stateOf("/music/a.mp3");
  EXPECT_THROW(setTempo(*library, "|p/music/a.mp3|b60|hguessed"), std::invalid_argument);
  // "measured" is a source the library itself records, but a fix may not claim it.
  EXPECT_THROW(setTempo(*library, "|p/music/a.mp3|b60|hmeasured"), std::invalid_argument);
  EXPECT_THROW(setTempo(*library, "|p/music/none.mp3|b60|hhand"), std::invalid_argument);
  // 1e400 is beyond the range of a double, and a bad number has its own exception type.
  EXPECT_THROW(setTempo(*library, "|p/music/a.mp3|b1e400|hhand"), InvalidTempo);
  // The undo record is well formed, "measured" included; the unknown path is what gets it refused.
  EXPECT_THROW(restoreTempo(*library, "|p/music/none.mp3|b60|d1|hmeasured|k1"),
               std::invalid_argument);
  EXPECT_EQ(stateOf("/music/a.mp3"), before);
  EXPECT_EQ(rowsOf(*library, "SELECT COUNT(*) FROM tempo_source WHERE Path = '/music/none.mp3'"),
            (Rows{{"0"}}));
}

TEST_F(TempoSourceTest, TheTagIsASecondOpinion) {
  struct Case {
    double measured;
    double tag;
    TagOpinion opinion;
  };
  // 124 is about 3% from 128 and agrees, while 100 is about 22% away and differs. Half, double and
  // also two thirds (80 against 120) count as another octave. A zero on either side means there is
  // nothing to compare.
  const Case cases[] = {
      {128.0, 128.0, TagOpinion::agrees},     {128.0, 124.0, TagOpinion::agrees},
      {128.0, 64.0, TagOpinion::otherOctave}, {90.0, 180.0, TagOpinion::otherOctave},
      {120.0, 80.0, TagOpinion::otherOctave}, {128.0, 100.0, TagOpinion::differs},
      {128.0, 0.0, TagOpinion::none},         {0.0, 128.0, TagOpinion::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.measured) + " against the tag's " + std::to_string(c.tag));
    EXPECT_EQ(tagOpinion(c.measured, c.tag), c.opinion);
  }
  // All four are stored with needsCheck false, so a track can get on the list through its tag
  // alone.
  addMeasured("/music/agree.mp3", "128.000000", false, 128.0);
  addMeasured("/music/octave.mp3", "172.000000", false, 86.0);
  addMeasured("/music/differs.mp3", "128.000000", false, 100.0);
  addMeasured("/music/untagged.mp3", "128.000000", false);
  // The listed rows say k1 although the stored flag is false. The agreeing and the untagged track
  // stay out.
  EXPECT_EQ(
      listTempoChecks(*library),
      "|p/music/differs.mp3|b128.000000|c0.200000|k1|u0|r0-0|i3|hmeasured|g100.000000|odiffers\n"
      "|p/music/octave.mp3|b172.000000|c0.200000|k1|u0|r0-0|i2|hmeasured|g86.000000|ooctave");
  // Taking the tag's 86 settles the doubt, as the track and its tag now agree.
  setTempo(*library, "|p/music/octave.mp3|b86|htag");
  EXPECT_EQ(listTempoChecks(*library).find("octave.mp3"), std::string::npos);
}

TEST_F(TempoSourceTest, BeatsAreKeptPerPathForTheClick) {
  EXPECT_EQ(trackBeats(*library, "|p/music/a.mp3"), "");  // no table yet
  keepTempoBeats(*library, "/music/a.mp3", {0.25, 0.5, {}});
  keepTempoBeats(*library, "/music/live.mp3", {0.1, 0.0, {100, 610, 1090}});
  EXPECT_EQ(trackBeats(*library, "|p/music/a.mp3"), "|f0.250000|q0.500000|t");
  EXPECT_EQ(trackBeats(*library, "|p/music/live.mp3"), "|f0.100000|q0.000000|t100,610,1090");
  keepTempoBeats(*library, "/music/a.mp3", {0.3, 0.4, {}});  // a new measurement replaces it
  EXPECT_EQ(trackBeats(*library, "|p/music/a.mp3"), "|f0.300000|q0.400000|t");
  EXPECT_EQ(trackBeats(*library, "|p/music/other.mp3"), "");
  // By the track's id, as the player knows it.
  insertDetectedTrack(*library, "|aA|tLive|b120.000000", "/music/live.mp3", 100);
  // The beats were stored under the path before the track existed; the id leads to the track's
  // path and so to them.
  EXPECT_EQ(trackBeats(*library, "|i1"), "|f0.100000|q0.000000|t100,610,1090");
  EXPECT_EQ(trackBeats(*library, "|i2"), "");
}

}  // namespace
}  // namespace pulsewright::library
