// The shared measurement of one track against a scripted module: the ways a module can end, and
// what each leaves in the library. The two runs that use it are tested end to end elsewhere;
// these are the endings a well-behaved module never gives.

#include "scan/track_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/schema.h"
#include "library/tempo_checks.h"
#include "library/tempo_source.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {

void PrintTo(const TrackResult& result, std::ostream* out) {
  *out << "{status " << static_cast<int>(result.status) << ", stage "
       << static_cast<int>(result.stage) << ", bpm " << result.bpm << "}";
}

namespace {

using Status = TrackResult::Status;
using Stage = TrackResult::Stage;
using Script = std::function<void(DetectionNotifier&)>;

class ScriptedModule final : public AudioProcessor {
 public:
  void setNotifier(DetectionNotifier* notifier) override { notifier_ = notifier; }
  void analyseFile(const char*) override { script(*notifier_); }
  void endRun() override {}
  void concludeRun(std::int32_t) override {}
  void getPlayLength(double* seconds) override { *seconds = 12.4; }

  Script script;

 private:
  DetectionNotifier* notifier_ = nullptr;
};

class Tags final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string& path, bool) const override {
    if (path.find("unreadable") != std::string::npos) throw std::runtime_error("tags");
    return "|aArtist|t" + path + "|y|g|A";
  }
};

class TrackMeasurementTest : public ::testing::Test {
 protected:
  TrackMeasurementTest() : library_(library::openTrackLibrary((dir_ / "bpm.db").string())) {
    module_.setNotifier(&outcomes_);
  }

  TrackResult measure(const std::string& path, Script script) {
    module_.script = std::move(script);
    TrackMeasurement track(tags_, *library_, path);
    return track.measure(detector_, (dir_ / "work.dat").string(), true);
  }
  int rows(const std::string& path) {
    const library::SqlValue params[] = {std::string_view(path)};
    return library_->queryInt(
        "SELECT COUNT(*) FROM tracks WHERE LastPath = ?1 AND Detection = 1 AND PlayLen = 12",
        params);
  }

  test::TempDir dir_;
  Tags tags_;
  std::unique_ptr<library::TrackLibrary> library_;
  ScriptedModule module_;
  OutcomeCollector outcomes_;
  TempoDetector detector_{module_, outcomes_, nullptr};
};

// One processor for every case, in this order, as a pool worker uses it: no case may see the
// outcome of the one before it.
TEST_F(TrackMeasurementTest, EveryEndingOfTheModule) {
  struct Case {
    const char* path;
    Script script;
    TrackResult expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"tempo",
       [](DetectionNotifier& n) { n.tempoFound(128.5f); },
       {Status::measured, Stage::none, 128.5}},
      {"silent", [](DetectionNotifier&) {}, {Status::failed, Stage::measure}},
      {"second report",
       [](DetectionNotifier& n) {
         n.noTempo(0);
         n.tempoFound(90.0f);
       },
       {Status::noTempo}},
      {"not a number", [nan](DetectionNotifier& n) { n.tempoFound(nan); }, {Status::noTempo}},
      {"negative", [](DetectionNotifier& n) { n.tempoFound(-1.0f); }, {Status::noTempo}},
      {"failed",
       [](DetectionNotifier& n) { n.analysisFailed(0, 3); },
       {Status::failed, Stage::measure}},
      {"cancelled",
       [](DetectionNotifier& n) { n.analysisCancelled(0); },
       {Status::cancelled, Stage::measure}},
      {"throws after a tempo",
       [](DetectionNotifier& n) {
         n.tempoFound(100.0f);
         throw 42;
       },
       {Status::failed, Stage::measure}},
      {"throws a std::exception",
       [](DetectionNotifier&) { throw std::runtime_error("module"); },
       {Status::failed, Stage::measure}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(measure(c.path, c.script), c.expected);
    EXPECT_EQ(rows(c.path), c.expected.status == Status::measured ? 1 : 0);
  }
}

// A tempo the library cannot keep is still a tempo: the tempo request answers the page with it.
TEST_F(TrackMeasurementTest, ATempoThatCannotBeStoredIsKeptInTheResult) {
  const Script found = [](DetectionNotifier& n) { n.tempoFound(99.5f); };
  EXPECT_EQ(measure("unreadable", found), (TrackResult{Status::failed, Stage::store, 99.5}));

  library_->execute("ALTER TABLE tracks RENAME TO gone");
  TrackMeasurement track(tags_, *library_, "kept");
  EXPECT_EQ(track.lookUp(), (TrackResult{Status::failed, Stage::lookup}));
  module_.script = found;
  EXPECT_EQ(track.measure(detector_, (dir_ / "work.dat").string(), true),
            (TrackResult{Status::failed, Stage::store, 99.5}));
}

// A tempo a person set (a fix, a tap, a confirmation) stays when the file is measured again (its
// tags changed, so its identity is new): nothing is stored, the check is not raised again, and the
// result is the person's tempo.
TEST_F(TrackMeasurementTest, AMeasurementNeverReplacesATempoAPersonSet) {
  const Script found = [](DetectionNotifier& n) { n.tempoFound(180.0f); };
  for (const char* how : {"hand", "tapped", "confirmed"}) {
    SCOPED_TRACE(how);
    const std::string path = std::string("/music/") + how + ".mp3";
    ASSERT_EQ(measure(path, found), (TrackResult{Status::measured, Stage::none, 180.0}));
    library::keepTempoCheck(*library_, path, {0.1, true, false, 180.0, 180.0});
    library::setTempo(*library_, "|p" + path + "|b90|h" + how);
    const double kept = std::string(how) == "confirmed" ? 180.0 : 90.0;
    EXPECT_EQ(measure(path, found),
              (TrackResult{Status::known, Stage::none, static_cast<float>(kept)}));
    const library::SqlValue params[] = {std::string_view(path)};
    EXPECT_EQ(library_->queryInt("SELECT COUNT(*) FROM tracks WHERE LastPath = ?1", params), 1);
    EXPECT_EQ(library::listTempoChecks(*library_).find(path), std::string::npos);
  }
  // A measured tempo is measured again as before.
  EXPECT_EQ(measure("/music/measured.mp3", found),
            (TrackResult{Status::measured, Stage::none, 180.0}));
  EXPECT_EQ(measure("/music/measured.mp3", found),
            (TrackResult{Status::measured, Stage::none, 180.0}));
}

std::int32_t steadyReport(AudioProcessor*, TempoReport* report) {
  report->confidence = 0.75f;
  report->flags = 0;
  report->lowBpm = 120.0f;
  report->highBpm = 122.0f;
  return 1;
}

// The database header's file change counter (offset 24, big-endian), which every committed
// write transaction of a rollback-journal database advances by one.
std::uint32_t commitCounter(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(24);
  unsigned char bytes[4] = {};
  in.read(reinterpret_cast<char*>(bytes), 4);
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// A measured track and its confidence are one write: one commit (one set of disk syncs), not
// one for the track and another for its confidence.
TEST_F(TrackMeasurementTest, TheTrackAndItsConfidenceAreStoredInOneTransaction) {
  const std::string file = (dir_ / "bpm.db").string();
  TempoDetector reporting{module_, outcomes_, &steadyReport};
  library::keepTempoCheck(*library_, "warm-up", {});  // the confidence table exists beforehand
  module_.script = [](DetectionNotifier& n) { n.tempoFound(121.0f); };
  const std::uint32_t before = commitCounter(file);
  TrackMeasurement track(tags_, *library_, "one");
  EXPECT_EQ(track.measure(reporting, (dir_ / "work.dat").string(), true),
            (TrackResult{Status::measured, Stage::none, 121.0}));
  EXPECT_EQ(commitCounter(file) - before, 1u);
  EXPECT_EQ(rows("one"), 1);
  const library::SqlValue params[] = {std::string_view("one")};
  EXPECT_EQ(library_->queryInt("SELECT COUNT(*) FROM tempo_checks WHERE Path = ?1", params), 1);
}

}  // namespace
}  // namespace pulsewright::scan
