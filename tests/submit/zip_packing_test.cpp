// The archive: one deflated member readable by standard tools, block-by-block reporting, stop
// on request, replacement of an earlier archive.

#include "submit/zip_packing.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <numeric>
#include <random>
#include <vector>

#include "tests/submit/submit_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::submit {
namespace {

using test::readFile;
using test::runShell;
using test::writeFile;

// Keeps the byte count of each advance call and returns true, the request to stop, on the call
// numbered stopAtCall_ alone. The size is compared after the push, so it is at least 1 and the
// default of 0 never asks for a stop.
class RecordingProgress : public PackProgress {
 public:
  explicit RecordingProgress(int stopAtCall = 0) : stopAtCall_(stopAtCall) {}
  bool advance(std::size_t bytes) override {
    counts.push_back(bytes);
    return static_cast<int>(counts.size()) == stopAtCall_;
  }
  std::vector<std::size_t> counts;

 private:
  int stopAtCall_;
};

// Text that compresses, like an export file, with some noise so the blocks matter.
std::string exportLikeBytes(std::size_t size) {
  // The fixed seed gives the same bytes for the same size on each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  std::string bytes;
  while (bytes.size() < size) {
    bytes += "|TT|I" + std::to_string(random() % 100000) + "|aArtist|tTitle " +
             std::to_string(random()) + "|b120.0\r\n";
  }
  // The loop ends at or past the size, so the last record may be cut in the middle. A size of 0
  // skips the loop and gives an empty string.
  bytes.resize(size);
  return bytes;
}

class ZipPackingTest : public ::testing::Test {
 protected:
  // Must stay declared before input and archive: members are initialised in declaration order, and
  // both paths are built from it.
  test::TempDir dir;
  std::filesystem::path input = dir / "0123ABCD.txt";
  std::filesystem::path archive = dir / "0123ABCD.zip";

  PackResult pack(PackProgress& progress) {
    return packSubmission(archive.string(), "0123ABCD.txt", input.string(), progress);
  }
};

TEST_F(ZipPackingTest, StandardToolsReadTheOneMember) {
  const std::string bytes = exportLikeBytes(200000);
  writeFile(input, bytes);
  RecordingProgress progress;
  ASSERT_EQ(pack(progress), PackResult::packed);
  EXPECT_EQ(runShell("unzip -tq '" + archive.string() + "'"), 0);
  EXPECT_EQ(test::checkArchiveWithPython(archive, "0123ABCD.txt", input), 0);
  // The limit is 100000 bytes here; a member stored without compression would take at least the
  // full 200000.
  EXPECT_LT(std::filesystem::file_size(archive), bytes.size() / 2);  // it was deflated
}

TEST_F(ZipPackingTest, MemberCarriesTheInputsModificationTime) {
  writeFile(input, "|TP|i1\r\n");
  // Local time; ZIP times have two-second steps, so an even second.
  ASSERT_EQ(runShell("touch -d '2015-06-01 10:20:30' '" + input.string() + "'"), 0);
  RecordingProgress progress;
  ASSERT_EQ(pack(progress), PackResult::packed);
  // zipfile returns the member's time as a tuple down to the second, and the script's exit status
  // carries the comparison back to the test.
  const std::string script =
      "import sys, zipfile\n"
      "t = zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time\n"
      "sys.exit(0 if t == (2015, 6, 1, 10, 20, 30) else 1)\n";
  writeFile(dir / "time.py", script);
  EXPECT_EQ(runShell("python3 '" + (dir / "time.py").string() + "' '" + archive.string() + "'"), 0);
}

TEST_F(ZipPackingTest, ReportsEachBlockItReads) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> counts;
  };
  // The counts of a case add up to its size: 65536 + 4 * 32768 + 3392 = 200000. One byte past
  // 65536 makes a second report of 1, and an empty input makes no report at all but still packs.
  const Case cases[] = {
      {1000, {1000}},
      {65536, {65536}},
      {65537, {65536, 1}},
      {200000, {65536, 32768, 32768, 32768, 32768, 3392}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    writeFile(input, exportLikeBytes(c.size));
    // A new recorder for each case, since counts only grows. The archive path is reused, so each
    // case after the first also packs over the one before.
    RecordingProgress progress;
    ASSERT_EQ(pack(progress), PackResult::packed);
    EXPECT_EQ(progress.counts, c.counts);
    EXPECT_EQ(test::checkArchiveWithPython(archive, "0123ABCD.txt", input), 0);
  }
}

TEST_F(ZipPackingTest, StopOnTheFirstBlockLeavesNoCompleteMember) {
  writeFile(input, exportLikeBytes(1000));
  // 1000 bytes make a single block, so the stop arrives when the whole input has already been
  // read. The result must still be stopped, not packed.
  RecordingProgress progress(1);
  EXPECT_EQ(pack(progress), PackResult::stopped);
  EXPECT_EQ(progress.counts, std::vector<std::size_t>{1000});
  EXPECT_NE(test::checkArchiveWithPython(archive, "0123ABCD.txt", input), 0);
}

TEST_F(ZipPackingTest, StopLaterReadsNothingMore) {
  writeFile(input, exportLikeBytes(200000));
  // Left alone, this size makes six reports. With the stop on the second, a third count would mean
  // that reading went on.
  RecordingProgress progress(2);
  EXPECT_EQ(pack(progress), PackResult::stopped);
  EXPECT_EQ(progress.counts.size(), 2u);
  EXPECT_NE(test::checkArchiveWithPython(archive, "0123ABCD.txt", input), 0);
}

TEST_F(ZipPackingTest, ReplacesAnEarlierArchive) {
  writeFile(input, exportLikeBytes(3000));
  RecordingProgress first;
  ASSERT_EQ(pack(first), PackResult::packed);
  // An archive a cancelled run left, longer than the new one, must not be appended to.
  writeFile(archive, readFile(archive) + std::string(100000, 'z'));
  writeFile(input, "short\r\n");
  RecordingProgress second;
  ASSERT_EQ(pack(second), PackResult::packed);
  // The leftover archive holds more than 100000 bytes and the new input only 7, so a file under
  // 1000 bytes can't contain the old tail.
  EXPECT_LT(std::filesystem::file_size(archive), 1000u);
  EXPECT_EQ(test::checkArchiveWithPython(archive, "0123ABCD.txt", input), 0);
}

TEST_F(ZipPackingTest, ReportsWhatFailed) {
  writeFile(input, "x");
  RecordingProgress progress;
  // Each of the two calls has one cause of failure: here the input exists but the archive's folder
  // doesn't, and in the next the archive can be made but the input is missing.
  EXPECT_EQ(
      packSubmission((dir / "no-folder" / "a.zip").string(), "a.txt", input.string(), progress),
      PackResult::archiveNotCreated);
  EXPECT_EQ(packSubmission(archive.string(), "a.txt", (dir / "missing.txt").string(), progress),
            PackResult::inputNotOpened);
  EXPECT_TRUE(progress.counts.empty());
}

}  // namespace
}  // namespace pulsewright::submit
