// The workout commands through the real host, on a library file in a temporary folder.

#include "workout/workout_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/field_record.h"
#include "library/library_commands.h"
#include "library/schema.h"
#include "tests/library/library_test_support.h"
#include "tests/support/host_fixture.h"
#include "workout/workout_store.h"

namespace pulsewright::workout {
namespace {

using test::HostFixture;
using test::rowsOf;
using Rows = std::vector<std::vector<std::string>>;

// Splits a reply into its lines. A newline at the very end adds no empty entry and an empty reply
// gives an empty vector, so the size checks below count the lines that were really answered.
std::vector<std::string> linesOf(const std::string& reply) {
  std::vector<std::string> lines;
  std::istringstream in(reply);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Every test gets a fresh library with only the base schema in it. The commands come in later
// through start(), so a test can first add tracks, drop a trigger or swap the library, and then
// see how start-up copes with that state.
class WorkoutCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = std::make_unique<library::TrackLibrary>(std::chrono::milliseconds(100));
    library->open(library::libraryPath(host.dataDir()));
    // addTrack needs the tracks table, and some tests call it before start(), so the schema has to
    // exist from here on.
    library::ensureSchema(*library);
  }
  // Both command sets are installed before the host starts. The library's own are needed too: the
  // tests below remove, update and search playlists through them. A test that replaces the library
  // object must do so before this call, since it is dereferenced here.
  void start() {
    library::install(host.host(), *library);
    workout::install(host.host(), *library);
    host.start();
  }
  // Adds one track row directly, past any import, and returns its id. An empty path becomes one
  // made from the title, so "Warm" lies at /music/Warm.mp3. Expected replies rely on that form.
  std::int64_t addTrack(const std::string& artist, const std::string& title, double bpm,
                        int seconds, std::string path = "") {
    if (path.empty()) path = "/music/" + title + ".mp3";
    // The text values are passed as views. The one over artist + title points into a temporary,
    // which lives until the end of this full expression and so outlasts the call. That joined text
    // is what fills ID3MD5.
    library->execute(
        "INSERT INTO tracks (Artist,Title,Album,Year,Detection,BPM,ID3MD5,Submitted,LastPath,PlayLen) "
        "VALUES (?1,?2,'','',2,?3,?4,0,?5,?6)",
        {std::string_view(artist), std::string_view(title), bpm, std::string_view(artist + title),
         std::string_view(path), std::int64_t{seconds}});
    // The new row is found as the one with the largest id, which holds only as long as ids grow
    // with each insert.
    return library->queryInt("SELECT max(id) FROM tracks");
  }

  // Members are destroyed in reverse order, so the library goes before the host whose data folder
  // holds its file. Keep this order of declaration.
  HostFixture host;
  std::unique_ptr<library::TrackLibrary> library;
};

// Covers the whole shape of a reply: one head line, then each segment line followed by the lines
// of its tracks. Di at 120 BPM fits no segment, neither as it is nor doubled, and must not turn
// up.
TEST_F(WorkoutCommandsTest, APlanIsAnsweredWithEachSegmentAndItsTracks) {
  const auto a = addTrack("Ann", "Warm", 150, 300);
  const auto b = addTrack("Bo", "Steady", 170, 400);
  const auto c = addTrack("Cy", "Half", 85, 200);
  addTrack("Di", "Far", 120, 300);
  start();
  const std::vector<std::string> lines =
      linesOf(host.invoke("planWorkout |w5:00 at 150, 10:00 at 170 +-2, 3:00 at 178|s0"));
  // Seven lines are one head, three segments and three tracks. The second invoke runs only when
  // the check fails, to show the reply.
  ASSERT_EQ(lines.size(), 7u) << host.invoke(
      "planWorkout |w5:00 at 150, 10:00 at 170 +-2, 3:00 at 178");
  // The head sums up the segments: d1080 is 300 + 600 + 180 seconds asked for, a900 is 300 + 600 +
  // 0 seconds placed, and f2 agrees with the two segments that carry f1. The "+-2" is gone from
  // the plan text because it equals the default tolerance.
  EXPECT_EQ(lines[0], "|w5:00 at 150, 10:00 at 170, 3:00 at 178|s0|n3|d1080|a900|f2");
  EXPECT_EQ(lines[1], "|S0|d300|a300|c150|C150|r2|L148|H152|x0|f1|m");
  EXPECT_EQ(lines[2],
            "|T0|i" + std::to_string(a) + "|aAnn|tWarm|b150|e150|l300|h0|k0|p/music/Warm.mp3");
  // 400 and 200 seconds fill the 600 exactly. The range 168 to 172 is the cadence of 170 with 2
  // taken off and added.
  EXPECT_EQ(lines[3], "|S1|d600|a600|c170|C170|r2|L168|H172|x0|f1|m");
  // Both tracks are needed for 10:00; the order keeps them as the planner plays them.
  const core::FieldRecord first = core::parseFieldRecord(lines[4]);
  const core::FieldRecord second = core::parseFieldRecord(lines[5]);
  // Compared as a set, so the test does not depend on which of the two tracks comes first.
  EXPECT_EQ(std::set<std::string>({first['i'], second['i']}),
            std::set<std::string>({std::to_string(b), std::to_string(c)}));
  // Picks out the 85 BPM track wherever it was placed. It counts at double its tempo: h is 1 and e
  // is 170, twice the stored 85.
  const core::FieldRecord half = first['i'] == std::to_string(c) ? first : second;
  EXPECT_EQ(half['h'], "1");
  EXPECT_EQ(half['e'], "170");
  // An unfilled segment is still answered, with a0, f0 and the reason in m. The halved range is
  // 176 / 2 to 180 / 2, so 85 BPM misses it as well.
  EXPECT_EQ(
      lines[6],
      "|S2|d180|a0|c178|C178|r2|L176|H180|x0|f0|mno tracks between 176 and 180 BPM (or 88 and 90, half "
      "time): 0:00 of 3:00");
}

// The arguments k, x and z must each change the result. In k a place reads "segment:id", x lists
// track ids, and z names segments.
TEST_F(WorkoutCommandsTest, KeptExcludedAndFrozenReachThePlanner) {
  const auto a = addTrack("Ann", "One", 170, 300);
  const auto b = addTrack("Bo", "Two", 171, 300);
  const auto c = addTrack("Cy", "Three", 172, 300);
  const auto slow = addTrack("Di", "Slow", 120, 300);
  start();
  // At 120 BPM the slow track lies outside 168 to 172, so only k can bring it in. With One and Two
  // excluded, Three is the only fitting track left, and 300 + 300 seconds make up the 10:00.
  const std::string reply = host.invoke("planWorkout |w10:00 at 170|k0:" + std::to_string(slow) +
                                        "|x" + std::to_string(a) + "," + std::to_string(b));
  const std::vector<std::string> lines = linesOf(reply);
  ASSERT_EQ(lines.size(), 4u) << reply;
  // The kept track comes first and is marked with k1; the planner's own choice follows it.
  EXPECT_EQ(core::parseFieldRecord(lines[2])['i'], std::to_string(slow));
  EXPECT_EQ(core::parseFieldRecord(lines[2])['k'], "1");
  EXPECT_EQ(core::parseFieldRecord(lines[3])['i'], std::to_string(c));
  // With segment 0 frozen nothing is added to the kept track, although One, Two and Three would
  // all fit here. That leaves head, segment and one track, and 5:00 of 10:00.
  const std::string frozen =
      host.invoke("planWorkout |w10:00 at 170|k0:" + std::to_string(slow) + "|z0");
  EXPECT_EQ(linesOf(frozen).size(), 3u) << frozen;
  EXPECT_NE(frozen.find("|mthe tracks placed here run 5:00 of 10:00"), std::string::npos) << frozen;
  // "*" freezes every segment: a saved workout shown as it was saved.
  const std::string all =
      host.invoke("planWorkout |w10:00 at 170, 5:00 at 170|k1:" + std::to_string(c) + "|z*");
  // One head, two segments and the one kept track. Segment 0 stays at a0 even though fitting
  // tracks exist, which shows that "*" covers segments without any kept track too.
  EXPECT_EQ(linesOf(all).size(), 4u) << all;
  EXPECT_NE(all.find("|S0|d600|a0|"), std::string::npos) << all;
  EXPECT_NE(all.find("|T1|i" + std::to_string(c) + "|"), std::string::npos) << all;
}

// A pipe starts a field and a newline ends a record, so either one inside a tag would shift
// everything after it. The reply carries a colon and a space in their place.
TEST_F(WorkoutCommandsTest, TextFromTagsCannotBreakTheReply) {
  addTrack("Pipe|Artist", "Line\nBreak", 170, 300);
  start();
  const std::vector<std::string> lines = linesOf(host.invoke("planWorkout |w5:00 at 170"));
  // Head, segment and track. The default path is made from the title and so holds the newline as
  // well; a third line that split there would make this four.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("|aPipe:Artist|tLine Break|"), std::string::npos) << lines[2];
}

TEST_F(WorkoutCommandsTest, BadArgumentsAreRefusedWithTheReason) {
  addTrack("Ann", "One", 170, 300);
  start();
  // Replies are compared whole, so the command name in front and the quoted piece of input are
  // part of what is checked. Segments count from 0, which is why a plan of one segment has no
  // segment 1. A name of a single space counts as no name.
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"planWorkout |w20:00 a 170",
       "Error: planWorkout: expected \"at\" and a cadence after the duration near \"a 170\""},
      {"planWorkout",
       "Error: planWorkout: the plan is empty: give at least one segment, e.g. \"20:00 at 170\""},
      {"planWorkout |w5:00 at 170|k1:1",
       "Error: planWorkout: the plan has no segment 1 for track 1"},
      {"planWorkout |w5:00 at 170|kfirst",
       "Error: planWorkout: a track place must read \"segment:id\", not \"first\""},
      {"planWorkout |w5:00 at 170|x1;2",
       "Error: planWorkout: a track id must be a whole number, not \"1;2\""},
      {"planWorkout |w5:00 at 170|z3", "Error: planWorkout: the plan has no segment 3"},
      {"saveWorkoutPlan |n|w5:00 at 170", "Error: saveWorkoutPlan: a saved plan needs a name"},
      {"saveWorkoutPlan |nMine|w5:00 at",
       "Error: saveWorkoutPlan: expected a cadence in steps per minute at the end of the plan"},
      {"saveWorkoutPlaylist |nRun|w5:00 at 170|q",
       "Error: saveWorkoutPlaylist: the playlist has no tracks"},
      {"saveWorkoutPlaylist |n |w5:00 at 170|q0:1",
       "Error: saveWorkoutPlaylist: a playlist needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(host.invoke(c.command), c.reply);
  }
  // The refused saves must not have stored anything, neither a playlist nor a plan.
  EXPECT_EQ(rowsOf(*library, "SELECT count(*) FROM playlists"), (Rows{{"0"}}));
  EXPECT_EQ(rowsOf(*library, "SELECT count(*) FROM workout_plans"), (Rows{{"0"}}));
}

// 40,000 levels of "1 x (" (200 KB) once ended the program on the thread that read them.
TEST_F(WorkoutCommandsTest, APlanNestedWithoutEndIsRefusedByEveryCommandThatReadsOne) {
  addTrack("Ann", "One", 170, 300);
  start();
  const auto repeated = [](const char* piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // Each text is meant to meet a different limit. The first is 40,000 times 5 bytes, far over
  // 65536. The second is 12,000 times 4, or 48,000 bytes, so it passes the size check and only the
  // nesting limit can refuse it.
  const struct {
    std::string plan;
    const char* says;
  } cases[] = {
      {repeated("1 x (", 40'000), "more than 65536"},         // 200 KB
      {repeated("1 x(", 12'000), "repeats nest at most 20"},  // within the size
  };
  for (const auto& c : cases) {
    // All three commands read a plan, and each has to turn the refusal into an error reply. The q
    // place is there so that the playlist is not refused for having no tracks.
    for (const std::string& command :
         {"planWorkout |w" + c.plan, "saveWorkoutPlan |nDeep|w" + c.plan,
          "saveWorkoutPlaylist |nDeep|w" + c.plan + "|q0:1"}) {
      // Traces and failure messages are cut short because the plan texts run to 200,000
      // characters.
      SCOPED_TRACE(command.substr(0, 40));
      const std::string reply = host.invoke(command);
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // reply begins with the prefix.
      EXPECT_EQ(reply.rfind("Error: ", 0), 0u) << reply.substr(0, 200);
      EXPECT_NE(reply.find(c.says), std::string::npos) << reply.substr(0, 200);
    }
  }
  EXPECT_EQ(rowsOf(*library, "SELECT count(*) FROM workout_plans"), (Rows{{"0"}}));
  EXPECT_EQ(rowsOf(*library, "SELECT count(*) FROM playlists"), (Rows{{"0"}}));
}

TEST_F(WorkoutCommandsTest, AWorkoutIsSavedAsANormalPlaylistWithItsPlanBeside) {
  const auto a = addTrack("Ann", "One", 170, 300);
  const auto b = addTrack("Bo", "Two", 150, 200);
  start();
  const std::string places = "0:" + std::to_string(b) + ",1:" + std::to_string(a);
  // The places are given as "segment:id" in playing order. The reply has the new playlist's id and
  // its length, 200 + 300 = 500 seconds.
  const std::string reply = host.invoke(
      "saveWorkoutPlaylist |nTempo Tuesday|gRunning|dintervals|w3:20 at 150, 5:00 at 170|s7|q" +
      places);
  const std::string id = core::parseFieldRecord(reply)['i'];
  EXPECT_EQ(reply, "|i" + id + "|l500");
  // In the playlists table it is a plain row: TracksOrder holds just the ids in the order of the
  // places, without segment numbers.
  EXPECT_EQ(
      rowsOf(*library,
             "SELECT Name, Genre, Description, PlayLen, TracksOrder, Submitted FROM playlists"),
      (Rows{{"Tempo Tuesday", "Running", "intervals", "500",
             std::to_string(b) + "," + std::to_string(a), "0"}}));
  EXPECT_EQ(
      host.invoke("listWorkoutPlaylists"),
      "|i" + id + "|nTempo Tuesday|gRunning|dintervals|w3:20 at 150, 5:00 at 170|s7|q" + places);
  // The playlists' own search finds it like any other.
  host.invoke("playlistSearch |kTuesday");
  // The search delivers its matches as calls to the page and not in the reply, so the test waits
  // for the host to finish before it reads them.
  host.waitIdle();
  const auto found = host.callsTo("onMatchPlaylist");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(core::parseFieldRecord(found[0].text)['i'], id);
  // Removing the playlist removes its plan.
  EXPECT_EQ(host.invoke("removePlaylist |i" + id), "");
  EXPECT_EQ(host.invoke("listWorkoutPlaylists"), "");
  // Counted in the table itself, because an empty listing alone would not show whether a plan row
  // stayed behind.
  EXPECT_EQ(rowsOf(*library, "SELECT count(*) FROM workout_playlists"), (Rows{{"0"}}));
}

TEST_F(WorkoutCommandsTest, APlaylistWhosePlanCannotBeStoredIsNotLeftBehind) {
  const auto a = addTrack("Ann", "One", 170, 300);
  start();
  // A row in the way of the new playlist's id: the plan's insert fails on its key.
  library->execute("INSERT INTO workout_playlists (PlaylistId, Plan) VALUES (1, '1:00 at 170')");
  // The library has no playlists yet, so the new one gets id 1 and runs into the row above.
  const std::string reply =
      host.invoke("saveWorkoutPlaylist |nRun|w5:00 at 170|q0:" + std::to_string(a));
  EXPECT_EQ(reply.rfind("Error: saveWorkoutPlaylist: ", 0), 0u) << reply;
  // The playlist and its plan stand or fall together: when the plan cannot be stored, the playlist
  // row has to go too.
  EXPECT_EQ(rowsOf(*library, "SELECT count(*) FROM playlists"), (Rows{{"0"}}));
}

TEST_F(WorkoutCommandsTest, PlansAreSavedListedAfterTheTemplatesAndRemoved) {
  start();
  const std::vector<std::string> templates = linesOf(host.invoke("listWorkoutPlans"));
  // This must stop the test on a mismatch, since the loop below indexes five names by the number
  // of lines.
  ASSERT_EQ(templates.size(), 5u);
  const char* names[] = {"Easy run", "Progression run", "Tempo run", "Intervals", "Race pace"};
  for (std::size_t i = 0; i < templates.size(); ++i) {
    SCOPED_TRACE(templates[i]);
    const core::FieldRecord plan = core::parseFieldRecord(templates[i]);
    EXPECT_EQ(plan['n'], names[i]);
    // Templates carry b1 and plans saved by the user b0. Each template's text must also be
    // readable as a plan.
    EXPECT_EQ(plan['b'], "1");
    EXPECT_NO_THROW(parsePlan(plan['w']));
  }
  const std::string id =
      core::parseFieldRecord(host.invoke("saveWorkoutPlan |nHill day|w3 x (2:00 at 175 cut)"))['i'];
  const std::vector<std::string> lines = linesOf(host.invoke("listWorkoutPlans"));
  ASSERT_EQ(lines.size(), 6u);
  // The saved plan comes after the templates, with its text as it was typed: "3 x (...)" is not
  // written out into three segments.
  EXPECT_EQ(lines[5], "|i" + id + "|nHill day|w3 x (2:00 at 175 cut)|b0");
  EXPECT_EQ(host.invoke("removeWorkoutPlan |i" + id), "");
  EXPECT_EQ(linesOf(host.invoke("listWorkoutPlans")).size(), 5u);
}

TEST_F(WorkoutCommandsTest, AnOlderLibraryGetsTheNewTablesAndKeepsItsOwn) {
  // Taken before start(), so the comparison shows that installing the workout commands leaves the
  // columns of playlists alone.
  const Rows before = rowsOf(*library, "SELECT name, type FROM pragma_table_info('playlists')");
  start();
  EXPECT_EQ(rowsOf(*library, "SELECT name, type FROM pragma_table_info('playlists')"), before);
  // sqlite_master lists triggers along with tables, so this also catches a missing trigger.
  EXPECT_EQ(
      rowsOf(*library, "SELECT name FROM sqlite_master WHERE name LIKE 'workout%' ORDER BY name"),
      (Rows{{"workout_plans"},
            {"workout_playlists"},
            {"workout_playlists_follow"},
            {"workout_playlists_follow_order"}}));
}

// A plan belongs to one exact order of tracks. An update that leaves the order as it was keeps the
// plan, even with a new name, genre and description; any other order drops it.
TEST_F(WorkoutCommandsTest, EditingAWorkoutPlaylistsTracksDropsItsPlanAndKeepsThePlaylist) {
  const auto a = addTrack("Ann", "One", 170, 300);
  const auto b = addTrack("Bo", "Two", 150, 200);
  const auto c = addTrack("Cy", "Three", 150, 100);
  start();
  const std::string order = std::to_string(b) + "," + std::to_string(a);
  const std::string places = "0:" + std::to_string(b) + ",1:" + std::to_string(a);
  const struct {
    const char* what;
    std::string newOrder;
    bool keepsPlan;
  } cases[] = {
      {"renamed, same tracks", order, true},
      {"a track added", order + "," + std::to_string(c), false},
      {"a track removed", std::to_string(b), false},
      {"reordered", std::to_string(a) + "," + std::to_string(b), false},
      {"emptied", "", false},
  };
  for (const auto& edit : cases) {
    SCOPED_TRACE(edit.what);
    // Each case saves its own workout and removes it at the end, so the listing never shows more
    // than the playlist under test.
    const std::string id = core::parseFieldRecord(
        host.invoke("saveWorkoutPlaylist |nRun|w3:20 at 150, 5:00 at 170|s7|q" + places))['i'];
    EXPECT_EQ(host.invoke("updatePlaylist |i" + id + "|nRenamed|gG|dD|t500|o" + edit.newOrder), "");
    const std::string listed = host.invoke("listWorkoutPlaylists");
    if (edit.keepsPlan) {
      EXPECT_EQ(listed, "|i" + id + "|nRenamed|gG|dD|w3:20 at 150, 5:00 at 170|s7|q" + places);
    } else {
      EXPECT_EQ(listed, "");
      // The playlist itself stays, as edited.
      EXPECT_EQ(rowsOf(*library, "SELECT Name, TracksOrder FROM playlists WHERE id = " + id),
                (Rows{{"Renamed", edit.newOrder}}));
    }
    EXPECT_EQ(host.invoke("removePlaylist |i" + id), "");
  }
}

// Here a playlist and its plan already disagree before the commands are installed. The trigger
// that start() brings back can act only on later edits, so the mismatch has to be noticed in some
// other way.
TEST_F(WorkoutCommandsTest, APlanWhosePlaylistWasEditedBeforeIsNotListedAsAWorkout) {
  const auto a = addTrack("Ann", "One", 170, 300);
  const auto b = addTrack("Bo", "Two", 150, 200);
  // A library whose playlists were edited while nothing followed such edits.
  workout::ensureWorkoutSchema(*library);
  // Has to come before the UPDATE below, or the trigger would react to the edit and there would be
  // no outdated plan left to test.
  library->execute("DROP TRIGGER workout_playlists_follow_order");
  WorkoutPlaylist edited{.name = "Edited",
                         .genre = "",
                         .description = "",
                         .plan = "5:00 at 170",
                         .placements = {{0, a}}};
  const std::int64_t editedId = saveWorkoutPlaylist(*library, edited);
  WorkoutPlaylist kept{
      .name = "Kept", .genre = "", .description = "", .plan = "5:00 at 170", .placements = {{0, b}}};
  const std::int64_t keptId = saveWorkoutPlaylist(*library, kept);
  // Now the playlist holds track b while its plan still places track a.
  library->execute("UPDATE playlists SET TracksOrder = ?1 WHERE id = ?2",
                   {std::string_view(std::to_string(b)), editedId});
  start();
  // Only the untouched workout is listed. Its s0 is the value of a field that the struct above
  // leaves at its default.
  EXPECT_EQ(host.invoke("listWorkoutPlaylists"),
            "|i" + std::to_string(keptId) + "|nKept|g|d|w5:00 at 170|s0|q0:" + std::to_string(b));
}

// All the other workout tables are present and only the trigger is missing. A schema step that
// stopped as soon as it found the tables would fail here.
TEST_F(WorkoutCommandsTest, AnOlderWorkoutLibraryGetsTheEditTrigger) {
  workout::ensureWorkoutSchema(*library);
  library->execute("DROP TRIGGER workout_playlists_follow_order");
  start();
  EXPECT_EQ(rowsOf(*library,
                   "SELECT count(*) FROM sqlite_master WHERE name = "
                   "'workout_playlists_follow_order'"),
            (Rows{{"1"}}));
}

TEST_F(WorkoutCommandsTest, AReadOnlyLibraryWithoutTheWorkoutTablesStillPlansAndListsTheTemplates) {
  addTrack("Ann", "One", 170, 300);
  // The file is closed first and opened again once it is read-only, so that the new connection
  // cannot write. All of this precedes start(), which then cannot create the workout tables and
  // must still succeed.
  library->close();
  test::ReadOnlyFile readOnly(library::libraryPath(host.dataDir()));
  if (!readOnly.ok()) GTEST_SKIP() << "cannot make a file read-only for root here";
  library = library::openTrackLibrary(library::libraryPath(host.dataDir()));
  start();
  // Planning only reads tracks, and the templates do not come from the missing table, so both work
  // as usual.
  EXPECT_EQ(linesOf(host.invoke("planWorkout |w5:00 at 170")).size(), 3u);
  EXPECT_EQ(linesOf(host.invoke("listWorkoutPlans")).size(), 5u);
  // With no table to read, the listing is empty and not an error, whereas saving reports the
  // database's own message.
  EXPECT_EQ(host.invoke("listWorkoutPlaylists"), "");
  EXPECT_EQ(host.invoke("saveWorkoutPlan |nMine|w5:00 at 170"),
            "Error: saveWorkoutPlan: SQLITE_ERROR[1]: no such table: workout_plans");
  EXPECT_EQ(host.invoke("saveWorkoutPlaylist |nRun|w5:00 at 170|q0:1")
                .rfind("Error: saveWorkoutPlaylist: ", 0),
            0u);
}

// For 170 with the default tolerance of 2 the tempos wanted are 168 to 172 and, in half time, 84
// to 86. So 170 and 85.5 are read, 120 and 0 are not, and 100 comes along only because its id is
// given as kept.
TEST_F(WorkoutCommandsTest, ThePlannerReadsOnlyTheTemposItNeedsAndTheKeptTracks) {
  const auto fit = addTrack("Ann", "Fits", 170, 300);
  const auto half = addTrack("Bo", "Half", 85.5, 300);
  addTrack("Cy", "Slow", 120, 300);
  const auto kept = addTrack("Di", "Kept", 100, 300);
  addTrack("Ed", "None", 0, 300);
  const std::vector<Track> tracks = loadPlanTracks(*library, parsePlan("5:00 at 170"), {kept});
  std::vector<std::int64_t> ids;
  for (const Track& track : tracks) ids.push_back(track.id);
  // In tempo order.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{half, kept, fit}));
  EXPECT_EQ(tracks[2].artist, "Ann");
  EXPECT_EQ(tracks[2].title, "Fits");
  EXPECT_DOUBLE_EQ(tracks[2].bpm, 170);
  EXPECT_EQ(tracks[2].seconds, 300);
  EXPECT_EQ(tracks[2].path, "/music/Fits.mp3");
  // The text that addTrack wrote to ID3MD5.
  EXPECT_EQ(tracks[2].song, "AnnFits");
}

}  // namespace
}  // namespace pulsewright::workout
