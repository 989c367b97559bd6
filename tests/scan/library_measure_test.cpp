/*
 * Measures generated audio through the measureLibrary command and checks both the calls the page
 * gets and the rows left in the library. The suite makes the audio once, while each fixture test
 * gets its own host with a LibraryMeasure installed on it. run() sends the command, waits until
 * the host is idle and returns the calls, which tracks() and closings() then condense. The runs
 * share two rules: a run closes once, and the number of workers does not change what is stored.
 */
#include "scan/library_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/field_record.h"
#include "core/registry_text.h"
#include "library/tempo_checks.h"
#include "library/track_records.h"
#include "scan/track_tags.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::PageCall;
using test::ScanHost;
using test::TempDir;

// The first positive number wins, in the order request, setting, cores, and the result is held
// between 1 and 64. So "abc" with setting "2" gives 2, "-2" with "x" falls through to the 4 cores,
// and 500 is cut to 64. A core count of 0, which the standard library reports when it cannot tell,
// still gives one worker.
TEST(MeasureWorkerCount, RequestThenSettingThenCores) {
  struct Case {
    const char* requested;
    const char* setting;
    unsigned cores;
    int expected;
  };
  const Case cases[] = {{"3", "5", 8, 3}, {"", "5", 8, 5},    {"0", "", 8, 8},   {"-2", "x", 4, 4},
                        {"", "", 0, 1},   {"500", "", 8, 64}, {"abc", "2", 8, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.requested) + " / " + c.setting);
    EXPECT_EQ(measureWorkerCount(c.requested, c.setting, c.cores), c.expected);
  }
}

// A library host with the measurement installed on the real tempo module.
class LibraryMeasureTest : public ::testing::Test {
 protected:
  // The tree is shared by the tests of the suite, so they must leave it as it is; those that need
  // further files copy them into the host's own folder.
  static void SetUpTestSuite() {
    audio_ = std::make_unique<TempDir>();
    fs::create_directories(*audio_ / "music/a");
    fs::create_directories(*audio_ / "music/b/deeper");
    test::makeDrumMp3(*audio_ / "music/a/drums100.mp3", 100, 20,
                      {{"artist", "A"}, {"title", "Hundred"}});
    test::makeDrumWma(*audio_ / "music/b/drums125.wma", 125, 20,
                      {{"artist", "B"}, {"title", "One Two Five"}});
    test::makeDrumMp3(*audio_ / "music/b/deeper/drums90.mp3", 90, 20,
                      {{"artist", "C"}, {"title", "Ninety"}});
    // Has an audio suffix and some content, so it is taken as a track and fails only when it is
    // measured. notes.txt is left out by its suffix.
    test::writeFile(*audio_ / "music/b/broken.mp3", "this is text, not audio");
    test::writeFile(*audio_ / "music/notes.txt", "not a track");
  }
  static void TearDownTestSuite() { audio_.reset(); }
  static std::string music() { return (*audio_ / "music").string(); }

  void SetUp() override {
    host_ = std::make_unique<ScanHost>(&tags_, &test::buildTreeTempoModule());
    host_->host().window().run([this] {
      measure_ = std::make_unique<LibraryMeasure>(host_->host(), host_->library(),
                                                  &test::buildTreeTempoModule());
    });
  }
  void TearDown() override {
    // Destroying the host joins the workers, so the measurement goes only after they have stopped.
    // Left to the members' own destruction the order would be the reverse, as measure_ is declared
    // last and would go first.
    host_.reset();
    measure_.reset();
  }

  std::vector<PageCall> run(const std::string& arguments) {
    // An empty reply means the run was accepted. The calls pile up in the fixture, so a test that
    // runs twice clears them in between.
    EXPECT_EQ(host_->invoke("measureLibrary " + arguments), "");
    host_->waitIdle();
    return host_->calls();
  }

  // Finished tracks by file name: status and tempo.
  static std::map<std::string, std::pair<std::string, double>> tracks(
      const std::vector<PageCall>& calls) {
    std::map<std::string, std::pair<std::string, double>> byName;
    for (const PageCall& call : calls) {
      if (call.function != "onMeasureTrack") continue;
      const core::FieldRecord fields = core::parseFieldRecord(call.text);
      // Keyed by the bare file name, so files of one run need distinct names or the later one
      // replaces the earlier. std::stod throws on text that holds no number, so a failed track
      // must carry a numeric |b as well.
      byName[fs::path(fields['p']).filename().string()] = {fields['s'], std::stod(fields['b'])};
    }
    return byName;
  }
  static int closings(const std::vector<PageCall>& calls) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const PageCall& c) {
      return c.function == "onMeasureDone" || c.function == "onMeasureCancelled";
    }));
  }

  static std::unique_ptr<TempDir> audio_;
  TagLibReader tags_;
  std::unique_ptr<ScanHost> host_;
  std::unique_ptr<LibraryMeasure> measure_;
};
std::unique_ptr<TempDir> LibraryMeasureTest::audio_;

TEST_F(LibraryMeasureTest, MeasuresTheTreeOnSeveralWorkersAndStoresEachTempo) {
  // |s1 includes the subfolders, |w asks for three workers, and |i is a run number that comes back
  // in the calls.
  const auto calls = run("|p" + music() + "|s1|w3|i5");
  const auto found = tracks(calls);
  // The three drum tracks and the broken file; the text file does not count.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found.at("drums100.mp3").first, "measured");
  // The tolerance is one percent of the true tempo, here and for the other two tracks.
  EXPECT_NEAR(found.at("drums100.mp3").second, 100.0, 1.0);
  EXPECT_EQ(found.at("drums125.wma").first, "measured");
  EXPECT_NEAR(found.at("drums125.wma").second, 125.0, 1.25);
  EXPECT_EQ(found.at("drums90.mp3").first, "measured");
  EXPECT_NEAR(found.at("drums90.mp3").second, 90.0, 0.9);
  EXPECT_EQ(found.at("broken.mp3").first, "failed");

  for (const PageCall& call : calls)
    EXPECT_EQ(core::parseFieldRecord(call.text)['i'], "5") << call.text;
  ASSERT_EQ(closings(calls), 1);
  // The broken file counts as finished: n reaches 4 although only three tempos are stored.
  EXPECT_EQ(calls.back(), (PageCall{"onMeasureDone", "|n4|m4|i5"}));
  std::vector<int> done;
  for (const PageCall& call : calls) {
    if (call.function == "onMeasureProgress")
      done.push_back(std::stoi(core::parseFieldRecord(call.text)['n']));
  }
  // Progress starts with a 0 before any track is finished and then rises by one per track, without
  // gaps or steps back even though three workers report.
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));

  auto rows = host_->library().query("SELECT COUNT(*), MIN(Detection), MAX(Detection) FROM tracks");
  // The failed file leaves no row, which is also why the second run below picks it up again.
  EXPECT_EQ(rows.textOrEmpty(0), "3");
  EXPECT_EQ(rows.textOrEmpty(1), "1");
  EXPECT_EQ(rows.textOrEmpty(2), "1");

  // Again: every track with a tempo is left out; the broken file is tried again.
  host_->fixture().clearCalls();
  const auto again = tracks(run("|p" + music() + "|s1|i6"));
  EXPECT_EQ(again.size(), 1u);
  EXPECT_EQ(again.count("broken.mp3"), 1u);
}

// With the build tree's module, each measured track's confidence is kept under its stored path.
TEST_F(LibraryMeasureTest, KeepsEachMeasuredTracksConfidence) {
  run("|p" + music() + "|s1|w2|i1");
  // The join finds a row only where the check's path equals the track's stored path exactly. The
  // last column counts the tracks whose range reaches within 1 BPM of the stored tempo: for 100, a
  // range from 100.5 to 102 passes, since 100.5 <= 101 and 102 >= 99. A sum of 3 means that all of
  // them pass.
  auto rows = host_->library().query(
      "SELECT COUNT(*), MIN(c.Confidence) >= 0, MAX(c.Confidence) <= 1, SUM(c.LowBPM <= t.BPM + 1 AND c.HighBPM >= t.BPM - 1) "
      "FROM tempo_checks c JOIN tracks t ON t.LastPath = c.Path");
  EXPECT_EQ(rows.textOrEmpty(0), "3");
  EXPECT_EQ(rows.textOrEmpty(1), "1");
  EXPECT_EQ(rows.textOrEmpty(2), "1");
  EXPECT_EQ(rows.textOrEmpty(3), "3");
  // Plain drum patterns: nothing to check, nothing drifting.
  EXPECT_EQ(library::listTempoChecks(host_->library()), "");
}

TEST_F(LibraryMeasureTest, AKnownIdentityIsAnsweredFromTheLibrary) {
  const std::string original = music() + "/a/drums100.mp3";
  // The copy has the same tags under a path the library does not know, which is what makes it a
  // known track and not a stored file.
  const std::string copy = (host_->fixture().dir() / "copy of drums100.mp3").string();
  fs::copy_file(original, copy);
  // The stored tempo is 99.5 although the audio was made at 100, so the answer shows where it came
  // from: a fresh measurement would be unlikely to give exactly this value.
  library::insertDetectedTrack(host_->library(),
                               tags_.readTrackTags(original, true) + "|b99.500000", original, 20);

  const auto found = tracks(run("|l" + copy + "\n" + original + "\n/not/audio.txt|i1"));
  ASSERT_EQ(found.size(), 1u) << "the stored path and the text file are left out";
  EXPECT_EQ(found.at("copy of drums100.mp3"), (std::pair<std::string, double>{"known", 99.5}));
  // The copy is not added under its own path either; the one row is the track inserted above.
  EXPECT_EQ(host_->library().queryInt("SELECT COUNT(*) FROM tracks"), 1)
      << "nothing is measured or stored";
}

// What a run stores does not depend on how many workers share it: a path listed three times is
// one file, two files with the same tags are one track (the first measured, the other answered
// from the library), a folder given with a trailing "/" gives the paths a scan of it gives.
TEST_F(LibraryMeasureTest, WhatIsStoredDoesNotDependOnTheNumberOfWorkers) {
  const fs::path folder = host_->fixture().dir() / "same";
  fs::create_directories(folder);
  const std::string first = (folder / "first.mp3").string();
  const std::string second = (folder / "second.mp3").string();
  fs::copy_file(music() + "/a/drums100.mp3", first);
  fs::copy_file(music() + "/a/drums100.mp3", second);  // the same tags
  // Sorted by path, so the comparison does not depend on the order in which workers store their
  // rows.
  const auto stored = [this] {
    std::vector<std::string> paths;
    for (auto rows = host_->library().query("SELECT LastPath FROM tracks ORDER BY LastPath");
         !rows.atEnd(); rows.next())
      paths.push_back(rows.textOrEmpty(0));
    return paths;
  };
  // rows is what the library must hold afterwards, statuses what the page must be told. In the
  // last case two workers could take both files at once, yet the first one listed must be measured
  // and the second answered as known.
  const struct {
    const char* name;
    std::string arguments;
    std::vector<std::string> rows;
    std::map<std::string, std::string> statuses;
  } cases[] = {
      {"one path three times",
       "|l" + first + "\n" + first + "\n" + first,
       {first},
       {{"first.mp3", "measured"}}},
      {"one path in two spellings",
       "|l" + first + "\n" + folder.string() + "//first.mp3",
       {first},
       {{"first.mp3", "measured"}}},
      {"two files with the same tags",
       "|l" + first + "\n" + second,
       {first},
       {{"first.mp3", "measured"}, {"second.mp3", "known"}}},
  };
  for (const auto& c : cases) {
    for (const char* workers : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + workers);
      // A path with a stored tempo is left out of a run, so rows from the previous pass would
      // leave nothing to measure.
      host_->library().execute("DELETE FROM tracks");
      host_->fixture().clearCalls();
      const auto calls = run(c.arguments + "|w" + workers + "|i7");
      std::map<std::string, std::string> statuses;
      for (const auto& [name, result] : tracks(calls)) statuses[name] = result.first;
      EXPECT_EQ(statuses, c.statuses);
      EXPECT_EQ(stored(), c.rows);
      // The totals count distinct files, not list entries: one path given three times ends with
      // |n1|m1.
      EXPECT_EQ(calls.back().text, "|n" + std::to_string(c.statuses.size()) + "|m" +
                                       std::to_string(c.statuses.size()) + "|i7");
    }
  }
  // The walk takes the folder's entries in the file system's order: whichever comes first is
  // measured, the same one for any number of workers, under the path a scan of the folder gives.
  std::vector<std::vector<std::string>> byWorkers;
  for (const char* workers : {"1", "3"}) {
    SCOPED_TRACE(std::string("a folder with a trailing separator, workers ") + workers);
    host_->library().execute("DELETE FROM tracks");
    host_->fixture().clearCalls();
    const auto found = tracks(run("|p" + folder.string() + "/|w" + workers + "|i8"));
    ASSERT_EQ(found.size(), 2u);
    byWorkers.push_back(stored());
    ASSERT_EQ(byWorkers.back().size(), 1u);
    // The exact comparison also checks the spelling: a path with a doubled separator, from the "/"
    // at the end of the folder, would match neither.
    EXPECT_TRUE(byWorkers.back().front() == first || byWorkers.back().front() == second)
        << byWorkers.back().front();
  }
  EXPECT_EQ(byWorkers[0], byWorkers[1]);
}

TEST_F(LibraryMeasureTest, CancelFromInsideAnEventEndsTheRunOnce) {
  host_->fixture().onPageCall([this](const PageCall& call) {
    if (call.function == "onMeasureTrack") host_->invoke("cancelMeasureLibrary");
  });
  // A single worker makes the count below exact, because with several the others could still
  // finish the tracks they hold.
  const auto calls = run("|p" + music() + "|s1|w1|i2");
  EXPECT_EQ(closings(calls), 1);
  EXPECT_EQ(calls.back().function, "onMeasureCancelled");
  EXPECT_EQ(tracks(calls).size(), 1u) << "one worker stops after the track being handled";
}

TEST_F(LibraryMeasureTest, OneRunAtATime) {
  host_->fixture().onPageCall([this](const PageCall& call) {
    // The report with n at 0 comes while the run is under way and no track is finished, so the
    // second command is certain to meet a running measurement.
    if (call.function == "onMeasureProgress" && core::parseFieldRecord(call.text)['n'] == "0") {
      EXPECT_EQ(host_->invoke("measureLibrary |p/x"),
                "Error: measureLibrary: a library measurement is already running");
    }
  });
  const auto calls = run("|p" + music() + "|s1|i3");
  // The refused command adds no closing of its own, and the first run still ends normally.
  EXPECT_EQ(closings(calls), 1);
}

TEST(LibraryMeasure, WithoutATempoModuleTheCommandIsRefused) {
  TagLibReader tags;
  ScanHost host(&tags, nullptr);
  std::unique_ptr<LibraryMeasure> measure;
  host.host().window().run(
      [&] { measure = std::make_unique<LibraryMeasure>(host.host(), host.library(), nullptr); });
  // The command exists even without a module and answers with the reason, so the caller learns it
  // from the reply and not from a page call.
  EXPECT_EQ(host.invoke("measureLibrary |p/music"),
            "Error: measureLibrary: no tempo detector that can measure in parallel is installed");
  // Waiting first gives a late call the chance to arrive, so that an empty list means none was
  // made.
  host.waitIdle();
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(LibraryMeasureTest, AModuleThatThrowsAnythingFailsTheTrackNotTheProgram) {
  // Declared before the measurement that uses it, so it is also destroyed after it.
  TempoModule throwing(PULSEWRIGHT_THROWING_TEMPO_MODULE);
  std::unique_ptr<LibraryMeasure> measure;
  // A host of its own: the fixture's already has the measurement's commands.
  host_.reset();
  measure_.reset();
  // The host itself keeps the ordinary module; only the measurement gets the throwing one.
  host_ = std::make_unique<ScanHost>(&tags_, &test::buildTreeTempoModule());
  host_->host().window().run([&] {
    measure = std::make_unique<LibraryMeasure>(host_->host(), host_->library(), &throwing);
  });
  const auto calls =
      run("|l" + music() + "/a/drums100.mp3\n" + music() + "/b/deeper/drums90.mp3|w2|it");
  const auto found = tracks(calls);
  EXPECT_EQ(found.at("drums100.mp3").first, "failed");
  EXPECT_EQ(found.at("drums90.mp3").first, "failed");
  EXPECT_EQ(closings(calls), 1);
  // Tracks that fail do not turn the run into a cancelled one, even when all of them do.
  EXPECT_EQ(calls.back().function, "onMeasureDone");
  // TearDown would be too late for this: it runs after the test body has destroyed its locals, the
  // throwing module among them.
  host_.reset();  // joins every worker before the module goes
}

}  // namespace
}  // namespace pulsewright::scan
