// Reading ahead of a walk: entries are read on several threads at once and taken back in the
// order they were added, whatever order the reads end in; a failed read fails its own entry.

#include "scan/read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan/folder_scan.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

// The first entry's read waits until the second's has ended, so the two run at once and end in
// the other order; it gives up after a while rather than hang when nothing runs alongside it.
TEST(ReadAhead, ReadsRunTogetherAndComeBackInTheOrderAdded) {
  std::mutex mutex;
  std::condition_variable ended;
  bool secondEnded = false;
  bool firstSawSecond = false;
  ReadAhead reads(3, [&](const std::string& entry) {
    if (entry == "first") {
      std::unique_lock lock(mutex);
      firstSawSecond = ended.wait_for(lock, std::chrono::seconds(20), [&] { return secondEnded; });
    } else if (entry == "second") {
      std::lock_guard lock(mutex);
      secondEnded = true;
      ended.notify_all();
    } else if (entry == "broken") {
      throw std::runtime_error("unreadable");
    }
    return "text of " + entry;
  });
  for (const char* entry : {"first", "second", "broken", "third"}) reads.add(entry);
  EXPECT_EQ(reads.waiting(), 4u);
  EXPECT_EQ(reads.take(), (std::pair<std::string, std::string>{"first", "text of first"}));
  EXPECT_TRUE(firstSawSecond);
  EXPECT_EQ(reads.take().first, "second");
  EXPECT_THROW(reads.take(), std::runtime_error);
  EXPECT_EQ(reads.take(), (std::pair<std::string, std::string>{"third", "text of third"}));
  EXPECT_EQ(reads.waiting(), 0u);

  for (int i = 0; i < 50; ++i) reads.add(std::to_string(i));
  reads.discard();
  EXPECT_EQ(reads.waiting(), 0u);
  reads.add("after");
  EXPECT_EQ(reads.take().second, "text of after");
}

TEST(ReadAhead, WithoutThreadsTakeReadsTheEntryItself) {
  std::vector<std::string> read;
  ReadAhead reads(0, [&](const std::string& entry) {
    read.push_back(entry);
    return entry + "!";
  });
  reads.add("a");
  reads.add("b");
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(reads.take().second, "a!");
  EXPECT_EQ(read, std::vector<std::string>{"a"});
}

class PathTags final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string& path, bool) const override {
    return "|t" + path.substr(path.rfind('/') + 1);
  }
  ScannedTags readScannedTags(const std::string& path) const override {
    return {readTrackTags(path, false), static_cast<double>(path.size())};
  }
};

// A walk that reads ahead on several threads reports the same records in the same order as one
// that reads each file itself, and a stop from inside a delivery ends it there either way.
TEST(ReadAhead, AWalkReadingAheadReportsInTheWalksOrder) {
  test::TempDir dir;
  for (int folder = 0; folder < 6; ++folder) {
    const std::filesystem::path sub = dir.path() / ("f" + std::to_string(folder)) / "inner";
    std::filesystem::create_directories(sub);
    for (int file = 0; file < 40; ++file) {
      const std::filesystem::path at =
          (file % 2 ? sub : sub.parent_path()) / (std::to_string(file) + ".mp3");
      test::writeFile(at, "x");
    }
  }
  PathTags tags;
  const auto walk = [&](std::size_t readers, std::size_t stopAfter) {
    std::vector<std::string> records;
    FolderWalk folderWalk(FolderWalkServices{
        tags, [](const std::string& path) { return path.substr(path.size() - 5); },
        [&] { return stopAfter != 0 && records.size() >= stopAfter; },
        [&](const std::string& record) {
          records.push_back(record);
          return true;
        },
        true, core::FormatScope::all, readers});
    folderWalk.runFolderScan("|p" + dir.str() + "|s1");
    return records;
  };
  const std::vector<std::string> itself = walk(0, 0);
  ASSERT_EQ(itself.size(), 240u);
  EXPECT_EQ(walk(4, 0), itself);
  const std::vector<std::string> stopped = walk(4, 37);
  EXPECT_EQ(stopped, std::vector<std::string>(itself.begin(), itself.begin() + 37));
}

}  // namespace
}  // namespace pulsewright::scan
