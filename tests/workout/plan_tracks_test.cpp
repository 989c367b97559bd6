// The kept tracks of planWorkout against the table read each time: the same tracks in the same
// order for every plan, before and after each kind of library change.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/schema.h"
#include "tests/library/library_test_support.h"
#include "tests/support/temp_dir.h"
#include "workout/workout_plan.h"
#include "workout/workout_store.h"

namespace pulsewright::workout {
namespace {

std::vector<std::string> described(const std::vector<Track>& tracks) {
  std::vector<std::string> lines;
  for (const Track& t : tracks) {
    lines.push_back(std::to_string(t.id) + "|" + t.artist + "|" + t.title + "|" +
                    std::to_string(t.bpm) + "|" + std::to_string(t.seconds) + "|" + t.path + "|" +
                    t.song);
  }
  return lines;
}

class PlanTracksTest : public ::testing::Test {
 protected:
  PlanTracksTest() : file_((dir_ / "bpm.db").string()), library_(library::openTrackLibrary(file_)) {
    // Edges of the windows of "10:00 at 170" (168..172, 84..86 at half time), rows without a
    // tempo, and tempos SQLite keeps as text or as a whole number.
    library_->execute(
        "INSERT INTO tracks (Artist,Title,BPM,PlayLen,LastPath,ID3MD5) VALUES "
        "('A','In',170,300,'/a','m1'), ('B','Low edge',168,200,'/b','m2'), "
        "('C','High edge',172.0000005,200,'/c','m3'), ('D','Just out',172.00001,200,'/d','m4'), "
        "('E','Half',85.5,240,'/e','m5'), ('','',170,240,'/f','m6'), ('G','None',NULL,200,'/g',''), "
        "('H','Zero',0,200,'/h',''), ('I','Text','fast',200,'/i',''), ('J','Slow',120,200,'/j',''), "
        "('K','Same',170,250,'/a','m1'), ('L','Negative',-170,200,'/l','')");
  }
  void expectSame(const std::string& planText, const std::vector<std::int64_t>& ids) {
    const Plan plan = parsePlan(planText);
    EXPECT_EQ(described(kept_.forPlan(*library_, plan, ids)),
              described(loadPlanTracks(*library_, plan, ids)));
  }
  void expectSameForEveryPlan() {
    for (const auto& [plan, ids] : std::vector<std::pair<std::string, std::vector<std::int64_t>>>{
             {"10:00 at 170", {}},
             {"10:00 at 170", {10, 7, 9, 1, 99}},  // kept: slow, none, text, in, missing
             {"5:00 at 120, 5:00 at 170 +-5", {8}},
             {"3:00 at 60 +-1", {}}}) {
      SCOPED_TRACE(plan);
      expectSame(plan, ids);
    }
  }

  test::TempDir dir_;
  std::string file_;
  std::unique_ptr<library::TrackLibrary> library_;
  PlanTracks kept_;
};

TEST_F(PlanTracksTest, KeptTracksAreTheTableTracksAfterEveryKindOfChange) {
  expectSameForEveryPlan();
  const Plan plan = parsePlan("10:00 at 170");
  // A, B, C (within the padding), E at half time, the untagged one and K (another row of A's file)
  ASSERT_EQ(kept_.forPlan(*library_, plan, {}).size(), 6u);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a write on the connection",
       [&] { library_->execute("UPDATE tracks SET BPM = 171 WHERE Title = 'Slow'"); }},
      {"an insert",
       [&] {
         library_->execute(
             "INSERT INTO tracks (Artist,Title,BPM,PlayLen) VALUES ('N','New',169,1)");
       }},
      {"a delete", [&] { library_->execute("DELETE FROM tracks WHERE Title = 'In'"); }},
      {"a commit by another connection",
       [&] {
         test::RawConnection other(file_);
         ASSERT_EQ(other.exec("UPDATE tracks SET Title = 'Renamed' WHERE Artist = 'B'"), 0);
       }},
      {"a tempo given as text",
       [&] { library_->execute("UPDATE tracks SET BPM = '170' WHERE Artist = 'H'"); }},
      {"a schema change",
       [&] {
         library_->execute(
             "CREATE TABLE t2 AS SELECT * FROM tracks; DROP TABLE tracks; "
             "ALTER TABLE t2 RENAME TO tracks; DELETE FROM tracks WHERE Artist = 'E'");
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    expectSameForEveryPlan();
  }
}

}  // namespace
}  // namespace pulsewright::workout
