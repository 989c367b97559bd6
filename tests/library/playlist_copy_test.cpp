// Playlist copy: numbered names, the byte arithmetic, the chunked file copy and the copy run.

#include "library/playlist_copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "tests/library/library_test_support.h"

namespace pulsewright::library {
namespace {

namespace fs = std::filesystem;
using test::namesIn;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The 64-bit type carries into products such as 5 * kGiB in the percent table, which would
// overflow a 32-bit int.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The pattern repeats every 251 bytes, which does not divide the 4096-byte chunks used below. The
// second chunk starts 80 places into the pattern (4096 = 16 * 251 + 80), so a chunk that is
// repeated, dropped or swapped changes the content.
std::string bytesOf(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + static_cast<char>(i * 31 % 251));
  return bytes;
}

// One progress call of a run. The defaulted comparison is what lets whole vectors of records be
// compared with EXPECT_EQ.
struct Record {
  CopyStage stage;
  int percent;
  bool operator==(const Record&) const = default;
};

// Three digits are a minimum, not a width: 99 becomes 099, while 1000 and 12345 keep all their
// digits. A source without a separator is taken whole as the file name.
TEST(CopyDestinationTest, NumbersWithAtLeastThreeDigitsBeforeTheFileName) {
  // The destination is the folder, the system's separator and the numbered name.
  const struct {
    const char* folder;
    int number;
    const char* source;
    const char* name;
  } cases[] = {
      {"/player", 1, "/music/a/Song.mp3", "001_Song.mp3"},
      {"/player", 3, "/music/it's here.wma", "003_it's here.wma"},
      {"/player", 99, "/x/y", "099_y"},
      {"/player", 999, "/x/y", "999_y"},
      {"/player", 1000, "/x/y", "1000_y"},
      {"/player", 12345, "/x/y", "12345_y"},
      {"/player", 2, "NoSeparator.mp3", "002_NoSeparator.mp3"},
      {"", 1, "/a.mp3", "001_a.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty folder still gets the separator, so the last case expects "/001_a.mp3", a file in
    // the root. A run must therefore refuse an empty destination before it builds names, which
    // DestinationThatIsNotAFullPathCopiesNothing checks.
    EXPECT_EQ(copyDestination(c.folder, c.number, c.source),
              std::string(c.folder) + platform::folderSeparator() + c.name);
  }
}

// The result is rounded down, so 2 of 3 gives 66, and 100 appears only when done has reached
// total: one byte short of UINT64_MAX still gives 99. For 2^62 of 2^63, done * 100 would need 69
// bits, so a plain 64-bit product would wrap.
TEST(CopyPercentTest, WholePercentOfSixtyFourBitCounts) {
  const struct {
    std::uint64_t done;
    std::uint64_t total;
    int percent;
  } cases[] = {
      {0, 100, 0},
      {1, 100, 1},
      {99, 100, 99},
      {100, 100, 100},
      {1, 3, 33},
      {2, 3, 66},
      {0, 0, 100},               // nothing to copy
      {5, 4, 100},               // a file grew while it was copied
      {2 * kGiB, 5 * kGiB, 40},  // past 4 GiB: a 32-bit count would wrap
      {4 * kGiB + 1, 8 * kGiB, 50},
      {4 * kGiB, 4 * kGiB + 1, 99},
      {(std::uint64_t{1} << 62), (std::uint64_t{1} << 63), 50},  // done * 100 needs > 64 bits
      {UINT64_MAX - 1, UINT64_MAX, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    EXPECT_EQ(copyPercent(c.done, c.total), c.percent);
  }
}

TEST(FileCopyTest, CopiesInChunksReportingAtStartAndAfterEachChunk) {
  TempDir dir;
  const std::string content = bytesOf(10 * 1024 + 17, 'a');
  writeFile(dir / "src.bin", content);
  // A mode set by hand, 0640, gives the permission check below something to find: the copy has to
  // take its mode from the source.
  fs::permissions(dir / "src.bin",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<std::uint64_t> calls;
  const auto result = platform::copyFile((dir / "src.bin").string(), (dir / "dst.bin").string(),
                                         [&](std::uint64_t copied) {
                                           calls.push_back(copied);
                                           return platform::CopyDecision::proceed;
                                         },
                                         4096);
  EXPECT_EQ(result.outcome, platform::CopyOutcome::copied) << result.error;
  EXPECT_EQ(readFile(dir / "dst.bin"), content);
  // The callback gets running totals, not chunk sizes. The 10257 bytes make two full chunks and a
  // last one of 2065, and the call with 0 comes before any byte is copied.
  EXPECT_EQ(calls, (std::vector<std::uint64_t>{0, 4096, 8192, 10 * 1024 + 17}));
  EXPECT_EQ(fs::status(dir / "dst.bin").permissions(), fs::status(dir / "src.bin").permissions());
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dst.bin", "src.bin"}));
}

// With no bytes there is no chunk to report, so the one call is the one made at the start. A
// caller that counts on a call for each file gets it even here.
TEST(FileCopyTest, EmptyFileIsCopiedWithOneProgressCall) {
  TempDir dir;
  writeFile(dir / "empty", "");
  int calls = 0;
  const auto result =
      platform::copyFile((dir / "empty").string(), (dir / "copy").string(), [&](std::uint64_t) {
        ++calls;
        return platform::CopyDecision::proceed;
      });
  EXPECT_EQ(result.outcome, platform::CopyOutcome::copied);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fs::file_size(dir / "copy"), 0u);
}

// A stop at any point leaves the destination as it was (absent, or the old file intact) and no
// temporary file behind.
TEST(FileCopyTest, StopLeavesNoPartialFileAndKeepsAnExistingOne) {
  TempDir dir;
  // 64 KiB in chunks of 4096 is 16 chunks, so there would be 17 calls. Stopping at call 0, 1 or 5
  // covers a stop before the first byte, after one chunk and after five.
  const std::string content = bytesOf(64 * 1024, 'x');
  writeFile(dir / "src", content);
  // The pass without an old file must come first, because the second pass writes dst and nothing
  // removes it afterwards.
  for (const bool existing : {false, true}) {
    for (int stopAt : {0, 1, 5}) {
      SCOPED_TRACE(std::to_string(existing) + "/" + std::to_string(stopAt));
      if (existing) writeFile(dir / "dst", "old file");
      int calls = 0;
      const auto result = platform::copyFile((dir / "src").string(), (dir / "dst").string(),
                                             [&](std::uint64_t) {
                                               // The count is compared before it is raised, so
                                               // stopAt 0 stops at the very first call.
                                               return calls++ == stopAt
                                                          ? platform::CopyDecision::stop
                                                          : platform::CopyDecision::proceed;
                                             },
                                             4096);
      EXPECT_EQ(result.outcome, platform::CopyOutcome::stopped);
      if (existing) {
        EXPECT_EQ(readFile(dir / "dst"), "old file");
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dst", "src"}));
      } else {
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"src"}));
      }
    }
  }
}

TEST(FileCopyTest, ReplacesAnExistingFileOnlyWhenComplete) {
  TempDir dir;
  writeFile(dir / "src", "new content");
  writeFile(dir / "dst", "old");
  bool oldSeenDuringCopy = false;
  const auto result =
      platform::copyFile((dir / "src").string(), (dir / "dst").string(), [&](std::uint64_t) {
        // Each call overwrites the flag, so it ends with what the last call saw. By then the bytes
        // have been copied, and the destination must still hold the old content.
        oldSeenDuringCopy = readFile(dir / "dst") == "old";
        return platform::CopyDecision::proceed;
      });
  EXPECT_EQ(result.outcome, platform::CopyOutcome::copied);
  EXPECT_TRUE(oldSeenDuringCopy);
  EXPECT_EQ(readFile(dir / "dst"), "new content");
}

// The cases fail at different steps: opening the source, checking that it is a regular file,
// creating the work file, and putting the result in place of the destination, which fails here
// because a folder has that name.
TEST(FileCopyTest, FailuresAreReportedAndLeaveNothing) {
  TempDir dir;
  writeFile(dir / "src", "data");
  fs::create_directories(dir / "folder");
  const struct {
    std::string source;
    std::string destination;
    std::string error;
  } cases[] = {
      {(dir / "missing").string(), (dir / "out").string(), "cannot open"},
      {(dir / "folder").string(), (dir / "out").string(), "not a regular file"},
      {(dir / "src").string(), (dir / "no folder" / "out").string(), "cannot create"},
      {(dir / "src").string(), (dir / "folder").string(), "cannot replace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    int calls = 0;
    const auto result = platform::copyFile(c.source, c.destination, [&](std::uint64_t) {
      ++calls;
      return platform::CopyDecision::proceed;
    });
    EXPECT_EQ(result.outcome, platform::CopyOutcome::failed);
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    // The same two names after every case mean that neither a destination nor a work file was
    // left, even where the copy failed late.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "src"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
  }
  EXPECT_EQ(platform::regularFileSize((dir / "src").string()), 4u);
  // A folder and a missing path both give no value, so a caller cannot mistake them for an empty
  // file, whose size is 0.
  EXPECT_EQ(platform::regularFileSize((dir / "folder").string()), std::nullopt);
  EXPECT_EQ(platform::regularFileSize((dir / "missing").string()), std::nullopt);
}

// Runs the copy worker against a fresh library in a temporary folder. Tests add tracks by path,
// pass the ids as the worker's "|o...|p..." arguments and compare the recorded progress and the
// files made.
class CopyRunTest : public ::testing::Test {
 protected:
  std::int64_t addTrack(const fs::path& path) {
    library->execute("INSERT INTO tracks (LastPath) VALUES (?1)",
                     {std::string_view(path.string())});
    // The row just inserted has the highest id, because these tests add rows to a new library and
    // delete none.
    return library->queryInt("SELECT max(id) FROM tracks");
  }
  // The reaction is called from inside the worker's progress call, after the record is stored, so
  // a test can change files in the middle of a run. It is empty by default and must be tested
  // before use, since calling an empty std::function throws.
  std::vector<Record> run(const std::string& arguments,
                          const std::function<void(const Record&)>& reaction = {}) {
    std::vector<Record> records;
    std::atomic<bool> cancel{false};
    runPlaylistCopyWorker(
        *library, arguments, cancel,
        [&](CopyStage stage, int percent) {
          records.push_back({stage, percent});
          if (reaction) reaction(records.back());
        },
        4096);
    return records;
  }

  // The folder is declared before the library because the library's initializer uses it. Members
  // are destroyed in reverse, so the library is closed before its folder is removed.
  TempDir dir;
  std::unique_ptr<TrackLibrary> library = openTrackLibrary((dir / "bpm.db").string());
};

// The destination is a folder that exists, so the empty result comes from the order alone: no ids,
// only commas, ids without a row, and text that is no number.
TEST_F(CopyRunTest, NothingToCopyGivesOnlyTheClosingRecord) {
  for (const char* order : {"", ",,", "99,100", "abc"}) {
    SCOPED_TRACE(order);
    EXPECT_EQ(run(std::string("|o") + order + "|p" + dir.str()),
              (std::vector<Record>{{CopyStage::ended, 100}}));
  }
}

TEST_F(CopyRunTest, MissingFilesTakeNoNumberAndRepeatsAreCopiedTwice) {
  writeFile(dir / "music" / "a.mp3", bytesOf(5000, 'a'));
  writeFile(dir / "music" / "c.mp3", bytesOf(3000, 'c'));
  const auto a = addTrack(dir / "music" / "a.mp3");
  const auto b = addTrack(dir / "music" / "gone.mp3");
  const auto c = addTrack(dir / "music" / "c.mp3");
  fs::create_directories(dir / "out");
  // Of the five entries, gone.mp3 has a row but no file and 77 has no row. The other three are
  // numbered 1 to 3 without gaps, and the repeated track gets a file of its own.
  const auto records =
      run("|o" + std::to_string(a) + "," + std::to_string(b) + ",77," + std::to_string(c) + "," +
          std::to_string(a) + "|p" + (dir / "out").string());
  EXPECT_EQ(namesIn(dir / "out"),
            (std::vector<std::string>{"001_a.mp3", "002_c.mp3", "003_a.mp3"}));
  EXPECT_EQ(readFile(dir / "out" / "003_a.mp3"), bytesOf(5000, 'a'));
  EXPECT_EQ(records.front(), (Record{CopyStage::copying, 0}));
  EXPECT_EQ(records.back(), (Record{CopyStage::ended, 100}));
  // 13000 bytes in all; a.mp3 in chunks of 4096: 4096 -> 31 %, 5000 -> 38 %.
  EXPECT_EQ(records[1], (Record{CopyStage::copying, 31}));
  EXPECT_EQ(records[2], (Record{CopyStage::copying, 38}));
  EXPECT_EQ(records[records.size() - 2], (Record{CopyStage::copying, 100}));
  // The percent is of the whole run's bytes, so it must not fall back when the next file starts.
  for (std::size_t i = 1; i < records.size(); ++i)
    EXPECT_GE(records[i].percent, records[i - 1].percent);
}

TEST_F(CopyRunTest, FileThatVanishesAfterListingIsPassedOverAndTheRunGoesOn) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    writeFile(dir / "music" / name, bytesOf(6000, name[0]));
  const auto a = addTrack(dir / "music" / "a.mp3");
  const auto b = addTrack(dir / "music" / "b.mp3");
  const auto c = addTrack(dir / "music" / "c.mp3");
  fs::create_directories(dir / "out");
  bool removed = false;
  const auto records = run("|o" + std::to_string(a) + "," + std::to_string(b) + "," +
                               std::to_string(c) + "|p" + (dir / "out").string(),
                           [&](const Record&) {
                             // The first progress call comes once the list and the total of 18000
                             // bytes are fixed. Removing b.mp3 then leaves 12000 bytes to copy,
                             // and 12000 of 18000 is 66 percent.
                             if (!removed)
                               removed = fs::remove(dir / "music" / "b.mp3");  // listed already
                           });
  EXPECT_TRUE(removed);
  // The vanished file keeps its number: the list was made before it went.
  EXPECT_EQ(namesIn(dir / "out"), (std::vector<std::string>{"001_a.mp3", "003_c.mp3"}));
  EXPECT_EQ(records.back(), (Record{CopyStage::ended, 100}));
  // The missing third of the bytes is never counted: the last copy record is 66 %.
  EXPECT_EQ(records[records.size() - 2], (Record{CopyStage::copying, 66}));
}

TEST_F(CopyRunTest, MissingDestinationFolderCopiesNothingAndStillEnds) {
  writeFile(dir / "music" / "a.mp3", "abc");
  const auto a = addTrack(dir / "music" / "a.mp3");
  const auto records = run("|o" + std::to_string(a) + "|p" + (dir / "no such folder").string());
  EXPECT_EQ(records, (std::vector<Record>{{CopyStage::ended, 100}}));
  EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

TEST_F(CopyRunTest, DestinationThatIsNotAFullPathCopiesNothing) {
  writeFile(dir / "music" / "a.mp3", "abc");
  const auto a = addTrack(dir / "music" / "a.mp3");
  const auto previous = fs::current_path();
  fs::create_directories(dir / "cwd" / "out");
  // With this as the current folder, "out" and "./out" name a folder that exists. A run that
  // resolved relative paths would find it and copy into it.
  fs::current_path(dir / "cwd");
  for (const char* folder : {"", "out", "./out"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(run("|o" + std::to_string(a) + "|p" + folder),
              (std::vector<Record>{{CopyStage::ended, 100}}));
  }
  // The current folder belongs to the whole process, so it is put back before the checks and
  // before the temporary folder goes away.
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_empty(dir / "cwd" / "out"));
  EXPECT_EQ(namesIn(dir / "cwd"), (std::vector<std::string>{"out"}));
  EXPECT_FALSE(fs::exists("/001_a.mp3"));
}

TEST_F(CopyRunTest, FileNamesThatAreNotUtf8AreCopiedByteForByte) {
  // Neither \xE9 followed by a space nor \xFF is valid UTF-8. The name has to pass through the
  // library row and the numbered name without being decoded or replaced.
  const std::string name = "caf\xE9 \xFF.mp3";
  writeFile(dir / "music" / name, "latin-1 name");
  const auto id = addTrack(dir / "music" / name);
  fs::create_directories(dir / "out");
  run("|o" + std::to_string(id) + "|p" + (dir / "out").string());
  EXPECT_EQ(readFile(dir / "out" / ("001_" + name)), "latin-1 name");
}

TEST_F(CopyRunTest, EmptyFilesReportAHundredPercent) {
  writeFile(dir / "music" / "e.mp3", "");
  const auto e = addTrack(dir / "music" / "e.mp3");
  fs::create_directories(dir / "out");
  const auto records = run("|o" + std::to_string(e) + "|p" + (dir / "out").string());
  // The total is 0 bytes, for which copyPercent gives 100, so the single call at the start of the
  // file already reports 100.
  EXPECT_EQ(records, (std::vector<Record>{{CopyStage::copying, 100}, {CopyStage::ended, 100}}));
  EXPECT_TRUE(fs::exists(dir / "out" / "001_e.mp3"));
}

TEST_F(CopyRunTest, LibraryFailureStillEndsTheRun) {
  // Without the table the worker's query fails. The closing record must come all the same, or
  // whoever waits for it would wait for ever.
  library->execute("DROP TABLE tracks");
  EXPECT_EQ(run("|o1|p" + dir.str()), (std::vector<Record>{{CopyStage::ended, 100}}));
}

}  // namespace
}  // namespace pulsewright::library
