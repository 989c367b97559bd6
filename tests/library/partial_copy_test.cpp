// Partial copies: the name a copy is written under until it is whole, and the removal of those a
// killed run left in a destination folder (only those, never a file the program did not make).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <regex>

#include "library/playlist_copy.h"
#include "platform/file_copy.h"
#include "tests/library/library_test_support.h"
#include "tests/support/processes.h"

namespace pulsewright::library {
namespace {

namespace fs = std::filesystem;
using test::endedProcessId;
using test::namesIn;
using test::TempDir;
using test::writeFile;

// The stale names take three shapes: a work name holding the number of an ended process, a tag
// work name holding such a number, and a hidden numbered music name with no process number at all.
// The other names mark the limits: five closing characters instead of six (".Ab12C"), two digits
// instead of three (".01_song.mp3.Ab12Cd"), a different extension (".001_song.flac.Ab12Cd") or no
// leading dot.
TEST(PartialCopyTest, OnlyThePartialCopiesOfEndedRunsAreStale) {
  const std::string ended = std::to_string(endedProcessId());
  const std::string self = std::to_string(::getpid());
  // The parent process is alive while the test runs and is not this process, so it shows that the
  // check asks whether a process still runs, not whether the file is this run's own.
  const std::string running = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool stale;
  };
  const Case cases[] = {
      {".pulsewright-partial-" + ended + "-001_a.mp3.Ab12Cd", true},
      {".pulsewright-partial-" + ended + "-My Song (live).wma.zz9ZZ9", true},
      {".pulsewright-partial-" + ended + "-probe.Ab12Cd", true},
      {".001_song.mp3.Ab12Cd", true},
      {".042_Song Title.WMA.q1W2e3", true},
      {".pulsewright-tag-" + ended + "-Ab12Cd", true},
      {".pulsewright-partial-" + ended + "-Run.m3u8.Ab12Cd", true},
      {".pulsewright-tag-" + self + "-Ab12Cd", false},
      {".pulsewright-tag-" + running + "-Ab12Cd", false},
      {".pulsewright-tag-" + ended + "-Ab12C", false},
      {".pulsewright-tag-" + ended + "-Ab12Cd.mp3", false},
      {".pulsewright-tag-Ab12Cd", false},
      {".pulsewright-partial-" + self + "-001_a.mp3.Ab12Cd", false},
      {".pulsewright-partial-" + running + "-001_a.mp3.Ab12Cd", false},
      {".pulsewright-partial-" + ended + "-001_a.mp3", false},
      {".pulsewright-partial-" + ended + "-001_a.mp3.Ab12C", false},
      {".pulsewright-partial-x-001_a.mp3.Ab12Cd", false},
      {"pulsewright-partial-" + ended + "-001_a.mp3.Ab12Cd", false},
      {".001_song.mp3", false},
      {"001_song.mp3.Ab12Cd", false},
      {".01_song.mp3.Ab12Cd", false},
      {".001_song.flac.Ab12Cd", false},
      {".notes.txt.Ab12Cd", false},
      {"001_a.mp3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::isStaleWorkFileName(c.name), c.stale);
  }
}

TEST(PartialCopyTest, ACopyIsWrittenUnderANameThatNamesThisProcess) {
  TempDir dir;
  writeFile(dir / "source.mp3", std::string(10000, 'x'));
  fs::create_directories(dir / "out");
  std::vector<std::string> seen;
  const auto result =
      platform::copyFile((dir / "source.mp3").string(), (dir / "out" / "001_a.mp3").string(),
                         [&](std::uint64_t) {
                           // Only the first call's listing is kept. At that moment the copy has
                           // begun but is not whole, so the folder must show the work name and not
                           // yet 001_a.mp3.
                           if (seen.empty()) seen = namesIn(dir / "out");
                           return platform::CopyDecision::proceed;
                         },
                         4096);
  EXPECT_EQ(result.outcome, platform::CopyOutcome::copied);
  // This stops the test when the callback saw nothing, because front() on an empty vector is
  // undefined.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::regex_match(seen.front(),
                               std::regex("\\.pulsewright-partial-" + std::to_string(::getpid()) +
                                          "-001_a\\.mp3\\.[A-Za-z0-9]{6}")))
      << seen.front();
  EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{"001_a.mp3"});
}

TEST(PartialCopyTest, ACopyRunFirstRemovesWhatKilledRunsLeftAndNothingElse) {
  TempDir dir;
  const fs::path out = dir / "out";
  const std::string ended = std::to_string(endedProcessId());
  const std::string running = std::to_string(::getppid());
  const std::string stale = ".pulsewright-partial-" + ended + "-001_a.mp3.Ab12Cd";
  const std::string earlier = ".002_b.mp3.Xy98Zw";
  const std::string live = ".pulsewright-partial-" + running + "-001_a.mp3.Ab12Cd";
  // Each of these resembles a work file but lacks a mark of one: .001_song.mp3 has no
  // six-character ending, .notes.txt.Ab12Cd has no number or music extension, and 002_b.mp3 is not
  // hidden.
  const std::vector<std::string> users = {".001_song.mp3", ".notes.txt.Ab12Cd", "002_b.mp3",
                                          ".hidden"};
  for (const std::string& name : {stale, earlier, live})
    writeFile(out / name, std::string(5000, 'p'));
  for (const std::string& name : users) writeFile(out / name, "the user's");
  // A folder with a perfectly stale name must survive as well, since the removal is for files
  // only.
  fs::create_directories(out / (".pulsewright-partial-" + ended + "-folder.mp3.Ab12Cd"));

  writeFile(dir / "music" / "a.mp3", std::string(3000, 'a'));
  std::unique_ptr<TrackLibrary> library = openTrackLibrary((dir / "bpm.db").string());
  // The view points into a temporary string. That string lives until the end of the whole execute
  // statement, so the view must not be stored in a variable first.
  library->execute("INSERT INTO tracks (LastPath) VALUES (?1)",
                   {std::string_view((dir / "music" / "a.mp3").string())});
  const std::int64_t id = library->queryInt("SELECT max(id) FROM tracks");
  std::atomic<bool> cancel{false};
  runPlaylistCopyWorker(
      *library, "|o" + std::to_string(id) + "|p" + out.string(), cancel, [](CopyStage, int) {},
      4096);

  std::vector<std::string> expected = users;
  expected.emplace_back("001_a.mp3");
  expected.push_back(live);
  expected.push_back(".pulsewright-partial-" + ended + "-folder.mp3.Ab12Cd");
  // The lists are compared element by element, so the expected names need the byte order in which
  // namesIn gives them.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(out), expected);
  EXPECT_EQ(test::readFile(out / ".notes.txt.Ab12Cd"), "the user's");
}

// The probe returns 0 on success and otherwise the errno value, which lets a caller tell a missing
// folder (ENOENT) from a path that is a file (ENOTDIR). The empty listing shows that its trial
// file is gone again.
TEST(PartialCopyTest, TheWriteProbeTellsWhyAndLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir / "out");
  writeFile(dir / "a file", "x");
  EXPECT_EQ(platform::probeFileCreation((dir / "out").string()), 0);
  EXPECT_TRUE(namesIn(dir / "out").empty());
  EXPECT_EQ(platform::probeFileCreation((dir / "missing").string()), ENOENT);
  EXPECT_EQ(platform::probeFileCreation((dir / "a file").string()), ENOTDIR);
}

}  // namespace
}  // namespace pulsewright::library
