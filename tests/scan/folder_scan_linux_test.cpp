// Folder scan cases that only make sense on Linux: a case-sensitive file system, the listing's
// own order from readdir, symbolic links, capabilities, names that are not UTF-8 or hold "|",
// and leftovers of ended processes.

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/field_record.h"
#include "scan/folder_scan.h"
#include "tests/scan/folder_scan_test_support.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// The order the walk must follow: the listing's own order, a subfolder walked where it stands.
void expectedWalk(const std::string& folder, std::vector<Reported>& out) {
  DIR* dir = ::opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (fs::is_directory(folder + "/" + name)) {
      expectedWalk(folder + "/" + name, out);
    } else if (hasAudioFileSuffix(name)) {
      out.push_back({folder, name});
    }
  }
  ::closedir(dir);
}

TEST(FolderScan, NamesAreLowerCasedOnlyWhereTheLowerCasedNameIsTheSameFile) {
  TempDir music;
  writeFile(music / "Other.MP3", "data");
  writeFile(music / "song.mp3", "data");
  // A second name for the same file, as a case-insensitive file system presents it.
  fs::create_hard_link(music / "song.mp3", music / "Song.MP3");
  fs::create_directories(music / "Sub");
  writeFile(music / "Sub" / "Inner.Wma", "data");

  ScanHost host;
  auto calls = scan(host, "|p" + music.str() + "|s1");
  std::vector<Reported> files = reportedFiles(calls);
  std::sort(files.begin(), files.end());
  const std::vector<Reported> expected = {{music.str(), "Other.MP3"},
                                          {music.str(), "song.mp3"},
                                          {music.str(), "song.mp3"},
                                          {music.str() + "/Sub", "Inner.Wma"}};
  EXPECT_EQ(files, expected);

  // A single file keeps its case, and its folder is the text before the last separator.
  host.fixture().clearCalls();
  calls = scan(host, "|p" + (music / "Song.MP3").string());
  EXPECT_EQ(reportedFiles(calls), (std::vector<Reported>{{music.str(), "Song.MP3"}}));
  EXPECT_EQ(calls.back().function, "onFileScanDone");
}

TEST(FolderScan, DepthFirstInListingOrder) {
  TempDir music;
  for (const char* file :
       {"f1.mp3", "f2.wma", "f3.mp3", "sub1/g1.mp3", "sub1/g2.mp3", "sub1/deeper/h.mp3",
        "sub1/deeper/i.wma", "sub2/k.mp3", "sub2/skip.txt", "zz/last.mp3"}) {
    writeFile(music / file, "data");
  }
  std::vector<Reported> expected;
  expectedWalk(music.str(), expected);
  ASSERT_EQ(expected.size(), 9u);

  ScanHost host;
  const auto calls = scan(host, "|p" + music.str() + "|s1");
  EXPECT_EQ(reportedFiles(calls), expected);
  EXPECT_EQ(closingCount(calls), 1);
}

TEST(FolderScan, LinkCyclesEndAndEachFolderIsWalkedOnce) {
  TempDir music;
  writeFile(music / "a" / "x.mp3", "data");
  writeFile(music / "a" / "b" / "y.mp3", "data");
  fs::create_directory_symlink(music.path(), music / "a" / "b" / "loop");  // back to the top
  fs::create_directory_symlink(music / "a" / "b", music / "shortcut");     // a second way in
  fs::create_symlink(music / "a" / "x.mp3", music / "link.mp3");           // a link to a file
  ScanHost host;
  const auto calls = scan(host, "|p" + music.str() + "|s1");
  std::multiset<std::string> names;
  for (const Reported& file : reportedFiles(calls)) names.insert(file.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"link.mp3", "x.mp3", "y.mp3"}));
  EXPECT_EQ(calls.back().function, "onFileScanDone");
}

// Drops the calling thread's power to read what its permissions forbid (a root test run has it);
// threads started afterwards inherit the lesser set. Restored on destruction.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutReadOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutReadOverride(const WithoutReadOverride&) = delete;
  WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

TEST(FolderScan, FoldersThatCannotBeListedArePassedOver) {
  TempDir music;
  writeFile(music / "open" / "visible.mp3", "data");
  writeFile(music / "locked" / "hidden.mp3", "data");
  writeFile(music / "after.mp3", "data");
  fs::permissions(music / "locked", fs::perms::none);
  std::vector<PageCall> calls;
  {
    WithoutReadOverride lesser;
    ScanHost host;
    calls = scan(host, "|p" + music.str() + "|s1");
  }
  fs::permissions(music / "locked", fs::perms::owner_all);
  std::set<std::string> names;
  for (const Reported& file : reportedFiles(calls)) names.insert(file.name);
  EXPECT_EQ(names, (std::set<std::string>{"after.mp3", "visible.mp3"}));
  EXPECT_EQ(calls.back().function, "onFileScanDone");
  // The closing names the folder and why, for the command line to tell.
  EXPECT_EQ(calls.back().text, "|x0|d1|D" + (music / "locked").string() + "\tPermission denied");
}

TEST(FolderScan, NamesAreReportedByteForByte) {
  TempDir music;
  const std::string latin1 = "caf\xE9.mp3";
  const std::string utf8 = "Ümlaut_日本.mp3";
  writeFile(music / latin1, "data");
  writeFile(music / utf8, "data");
  writeFile(music / "pipe|name.mp3", "data");  // a record cannot carry "|": passed over
  writeFile(music / "another|pipe.WMA", "data");
  writeFile(music / "not|audio.txt", "data");  // not an audio file: not counted
  writeFile(music / "folder|name" / "inside.mp3", "data");
  ScanHost host;
  const auto calls = scan(host, "|p" + music.str() + "|s1");
  std::set<std::string> names;
  for (const Reported& file : reportedFiles(calls)) names.insert(file.name);
  EXPECT_EQ(names, (std::set<std::string>{latin1, utf8}));
  // The page learns how many files and folders it was not shown, and which ("|" shown as ":").
  ASSERT_EQ(calls.back().function, "onFileScanDone");
  const core::FieldRecord closing = core::parseFieldRecord(calls.back().text);
  EXPECT_EQ(closing['x'], "2");
  EXPECT_EQ(closing['d'], "1");
  std::set<std::string> passedOver;
  std::istringstream lines(closing['X']);
  for (std::string line; std::getline(lines, line);) passedOver.insert(line);
  EXPECT_EQ(passedOver, (std::set<std::string>{(music / "another:pipe.WMA").string(),
                                               (music / "pipe:name.mp3").string()}));
  EXPECT_EQ(closing['D'], (music / "folder:name").string() +
                              "\tits name holds a vertical bar, which cannot be listed");
}

// Scanning a folder clears what killed tag edits and copies left there, and nothing else.
TEST(FolderScan, RemovesTheLeftoversOfEndedRunsOnly) {
  TempDir music;
  fs::create_directories(music / "sub");
  const std::vector<std::string> keep = test::plantWorkFiles(music / "sub");
  writeFile(music / "sub" / "a.mp3", "data");
  ScanHost host;
  scan(host, "|p" + music.str() + "|s1");
  std::vector<std::string> expected = keep;
  expected.emplace_back("a.mp3");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::namesIn(music / "sub"), expected);
}

}  // namespace
}  // namespace pulsewright::scan
