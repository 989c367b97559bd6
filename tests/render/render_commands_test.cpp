// The render's page commands on a host without a page: settings kept and checked, requests read
// from their fields, and a render on a worker that closes with onRenderDone whatever happens.

#include "render/render_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/field_record.h"
#include "library/library_commands.h"
#include "library/schema.h"
#include "render/spoken_cues.h"
#include "tests/support/host_fixture.h"
#include "tests/support/temp_dir.h"
#include "workout/workout_commands.h"

namespace pulsewright::render {
namespace {

using test::HostFixture;

// The fixture opens a track library in the test host's data folder, installs the library, workout
// and render commands on the host, and starts it. Tests then invoke commands as text, with each
// field a bar, a letter and its value, and read the reply as a field record, an empty success or a
// text beginning with "Error: ". Settings and requests are checked from direct results. A render
// runs on a worker, so its closing call can be read only after waitIdle.
class RenderCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = std::make_unique<library::TrackLibrary>(std::chrono::milliseconds(100));
    library->open(library::libraryPath(host.dataDir()));
    // The tables have to exist before addTrack inserts into them.
    library::ensureSchema(*library);
    library::install(host.host(), *library);
    workout::install(host.host(), *library);
    render::install(host.host(), *library);
    host.start();
  }
  // This adds only a row; no file is made at the path, which is enough for building requests. The
  // largest id is that of the row just added, and callers use it to name the track.
  std::int64_t addTrack(const std::string& path, double bpm, int seconds) {
    library->execute(
        "INSERT INTO tracks (Artist,Title,Album,Year,Detection,BPM,ID3MD5,Submitted,LastPath,PlayLen) "
        "VALUES ('A','T','','',2,?1,'',0,?2,?3)",
        {bpm, std::string_view(path), std::int64_t{seconds}});
    return library->queryInt("SELECT max(id) FROM tracks");
  }

  HostFixture host;
  std::unique_ptr<library::TrackLibrary> library;
  test::TempDir out;
};

TEST_F(RenderCommandsTest, SettingsHaveDefaultsAreStoredAndRefuseValuesOutOfRange) {
  core::FieldRecord settings = core::parseFieldRecord(host.invoke("renderSettings"));
  EXPECT_EQ(settings['s'], "8");
  EXPECT_EQ(settings['f'], "3");
  EXPECT_EQ(settings['b'], "192");
  EXPECT_EQ(settings['m'], "mp3");
  EXPECT_EQ(settings['k'], "rubberband");
  // The default for cues depends on whether this system has a voice, so the check compares the two
  // instead of expecting a fixed value.
  EXPECT_EQ(settings['c'] == "1", cueUnavailableReason().empty());

  EXPECT_EQ(host.invoke("setRenderSettings |s4|f1.5|b128|mm4a"), "");
  settings = core::parseFieldRecord(host.invoke("renderSettings"));
  EXPECT_EQ(settings['s'], "4");
  EXPECT_EQ(settings['f'], "1.5");
  EXPECT_EQ(settings['b'], "128");
  EXPECT_EQ(settings['m'], "m4a");
  EXPECT_EQ(settings['x'], "0");  // a page that does not send the cross-fade leaves it off
  EXPECT_EQ(host.invoke("setRenderSettings |s4|f1.5|b128|mm4a|x2.5"), "");
  EXPECT_EQ(core::parseFieldRecord(host.invoke("renderSettings"))['x'], "2.5");
  const RenderSettings stored = storedSettings(host.host());
  // The page sends per cent and kilobits, while the stored settings hold a fraction and bits: 4
  // becomes 0.04 and 128 becomes 128000.
  EXPECT_DOUBLE_EQ(stored.stretchLimit, 0.04);
  EXPECT_EQ(stored.encode.bitRate, 128000);
  EXPECT_DOUBLE_EQ(stored.crossfadeSeconds, 2.5);

  // Each string has one bad field and is otherwise acceptable, so each refusal tests one rule. The
  // s of 8 in most of them would show in the last check if a refused command stored anything.
  for (const char* bad : {"|s60|f3|b192|mmp3", "|s8|f-1|b192|mmp3", "|s8|f3|b16|mmp3",
                          "|s8|f3|b192|mogg", "|sx|f3|b192|mmp3", "|s8|f3|b192|mmp3|x31"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(host.invoke(std::string("setRenderSettings ") + bad).rfind("Error: ", 0), 0u);
  }
  EXPECT_EQ(core::parseFieldRecord(host.invoke("renderSettings"))['s'], "4");  // nothing stored
}

TEST_F(RenderCommandsTest, RequestsAreReadFromTheirFields) {
  const std::int64_t a = addTrack("/music/a.mp3", 150, 200);
  const std::int64_t b = addTrack("/music/b.mp3", 85, 200);
  // Each pair is a segment, counted from 0, and a track id, so the second pair puts track b into
  // segment 1.
  const std::string places = "0:" + std::to_string(a) + ",1:" + std::to_string(b);
  const std::string to = "|p" + out.str();  // a full path on this system
  RenderRequest request =
      renderRequest(host.host(), *library,
                    "|w3:00 at 150, 3:00 at 170 cut|v" + places + "|nSprint" + to + "|o1|s5|lde");
  EXPECT_EQ(request.name, "Sprint");
  ASSERT_EQ(request.tracks.size(), 2u);
  EXPECT_EQ(request.tracks[1].source, "/music/b.mp3");
  EXPECT_EQ(request.tracks[1].segment, 1);
  EXPECT_TRUE(request.settings.singleFile);
  EXPECT_DOUBLE_EQ(request.settings.stretchLimit, 0.05);
  EXPECT_EQ(request.settings.language, "de");

  // A plan alone is filled by the planner, which may take tracks within the stretch.
  request = renderRequest(host.host(), *library, "|w3:20 at 160" + to);
  EXPECT_EQ(request.name, "Workout");
  EXPECT_EQ(request.tracks.size(), 1u);
  request = renderRequest(host.host(), *library, "|w3:20 at 160" + to + "|s0");
  EXPECT_TRUE(request.tracks.empty());

  // These are refused while the request is read, so the page gets the error as the reply and no
  // render starts that would have to close with onRenderDone.
  for (const std::string& bad :
       {std::string("|w3:00 at 150|prelative/path"), "|w3:00 at 150" + to + "|s90",
        "|wnot a plan" + to, "|i999" + to, "|y1|t20" + to}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(host.invoke("renderWorkout " + bad).rfind("Error: renderWorkout: ", 0), 0u);
  }
  EXPECT_TRUE(host.callsTo("onRenderDone").empty());
}

TEST_F(RenderCommandsTest, ARenderThatCannotWriteClosesWithOnRenderDoneSayingWhy) {
  // The row exists but its file does not, so the command is accepted with an empty reply and the
  // failure comes up only on the worker.
  const std::int64_t a = addTrack("/music/missing.mp3", 150, 200);
  EXPECT_EQ(host.invoke("renderWorkout |w3:00 at 150|v0:" + std::to_string(a) + "|p" + out.str()),
            "");
  // Without this wait the list of calls could be read before the worker has reported.
  host.waitIdle();
  const auto done = host.callsTo("onRenderDone");
  ASSERT_EQ(done.size(), 1u);
  const core::FieldRecord record = core::parseFieldRecord(done[0].text);
  EXPECT_EQ(record['s'], "refused");
  EXPECT_EQ(record['k'], "0");
  // Field e carries the reason for the whole render, while w names the file that could not be
  // read.
  EXPECT_NE(record['e'].find("no track can be read"), std::string::npos) << record['e'];
  EXPECT_NE(record['w'].find("missing.mp3"), std::string::npos) << record['w'];
}

}  // namespace
}  // namespace pulsewright::render
