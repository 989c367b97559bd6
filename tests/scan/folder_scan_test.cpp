#include "scan/folder_scan.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/field_record.h"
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
using test::writeFile;

struct Reported {
  std::string folder;
  std::string name;
  bool operator==(const Reported&) const = default;
  bool operator<(const Reported& other) const {
    return std::tie(folder, name) < std::tie(other.folder, other.name);
  }
};

std::vector<Reported> reportedFiles(const std::vector<PageCall>& calls) {
  std::vector<Reported> files;
  for (const PageCall& call : calls) {
    if (call.function != "onFileScanData") continue;
    const core::FieldRecord record = core::parseFieldRecord(call.text);
    files.push_back({record['D'], record['F']});
  }
  return files;
}

int closingCount(const std::vector<PageCall>& calls) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const PageCall& call) {
    return call.function == "onFileScanDone" || call.function == "onFileScanCancelled";
  }));
}

std::vector<PageCall> scan(ScanHost& host, const std::string& arguments) {
  EXPECT_EQ(host.invoke("scanFiles " + arguments), "");
  host.waitIdle();
  return host.calls();
}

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

TEST(AudioFileSuffix, FourCharacterRule) {
  struct Case {
    const char* name;
    bool audio;
  };
  const std::vector<Case> cases = {{"a.mp3", true},     {".mp3", false},     {"x.mp3.txt", false},
                                   {"x.txt.wma", true}, {"b.WMA", true},     {"c.Mp3", true},
                                   {"mp3", false},      {"song.mp4", false}, {"song.wmv", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasAudioFileSuffix(c.name), c.audio);
  }
}

TEST(FolderScan, ReportsAudioFilesWithTagsAndAnEmptyTempo) {
  TempDir music;
  for (const char* name : {"a.mp3", ".mp3", "x.mp3.txt", "x.txt.wma", "b.wma", "notes.txt"}) {
    writeFile(music / name, "data");
  }
  ScanHost host;
  host.fixture().fakeTags().set((music / "a.mp3").string(), "|aArtist|tTitle|y2001|gPop|AAlbum");
  const auto calls = scan(host, "|p" + music.str() + "|s1");

  std::set<std::string> records;
  for (const PageCall& call : calls) {
    if (call.function == "onFileScanData") records.insert(call.text);
  }
  const std::set<std::string> expected = {
      "|D" + music.str() + "|Fa.mp3|aArtist|tTitle|y2001|gPop|B",
      "|D" + music.str() + "|Fx.txt.wma|a|t|y|g|B",
      "|D" + music.str() + "|Fb.wma|a|t|y|g|B",
  };
  EXPECT_EQ(records, expected);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (PageCall{"onFileScanDone", "|x0|d0"}));
  EXPECT_EQ(closingCount(calls), 1);
}

TEST(FolderScan, EmptyFilesAreNotReportedAsAudio) {
  TempDir music;
  writeFile(music / "empty.mp3", "");
  writeFile(music / "sub" / "empty.wma", "");
  writeFile(music / "one byte.mp3", "x");
  ScanHost host;
  for (const char* arguments : {"|s1", "|s0"}) {
    SCOPED_TRACE(arguments);
    host.fixture().clearCalls();
    const auto calls = scan(host, "|p" + music.str() + arguments);
    EXPECT_EQ(reportedFiles(calls), (std::vector<Reported>{{music.str(), "one byte.mp3"}}));
  }
  host.fixture().clearCalls();
  EXPECT_TRUE(reportedFiles(scan(host, "|p" + (music / "empty.mp3").string() + "|s0")).empty());
}

TEST(FolderScan, StoredTempoOfTheExactPath) {
  TempDir music;
  writeFile(music / "known.mp3", "data");
  writeFile(music / "unknown.mp3", "data");
  ScanHost host;
  library::insertDetectedTrack(host.library(), "|aA|tT|y|g|A|b128.500000",
                               (music / "known.mp3").string(), 200);
  library::insertDetectedTrack(host.library(), "|aB|tU|y|g|A|b99.000000",
                               (music / "KNOWN.mp3").string(), 200);
  const auto calls = scan(host, "|p" + music.str());
  std::map<std::string, std::string> tempoByName;
  for (const PageCall& call : calls) {
    if (call.function != "onFileScanData") continue;
    const core::FieldRecord record = core::parseFieldRecord(call.text);
    tempoByName[record['F']] = record['B'];
    EXPECT_EQ(call.text.substr(call.text.rfind("|B")), "|B" + record['B'])
        << "the record ends with |B";
  }
  EXPECT_EQ(tempoByName["known.mp3"], "128.5");
  EXPECT_EQ(tempoByName["unknown.mp3"], "");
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

TEST(FolderScan, WithoutSubfoldersAFolderIsAnEntryLikeAFile) {
  TempDir music;
  writeFile(music / "top.mp3", "data");
  writeFile(music / "sub" / "inside.mp3", "data");
  fs::create_directories(music / "album.mp3");
  TagLibReader tags;
  ScanHost host(&tags);
  const auto calls = scan(host, "|p" + music.str() + "|s0");
  std::set<std::string> records;
  for (const PageCall& call : calls) {
    if (call.function == "onFileScanData") records.insert(call.text);
  }
  // The folder's tag text is empty (it is no audio file); the file of random text is not audio
  // either. Nothing from inside the subfolder.
  EXPECT_EQ(records, (std::set<std::string>{"|D" + music.str() + "|Falbum.mp3|B",
                                            "|D" + music.str() + "|Ftop.mp3|B"}));
}

TEST(FolderScan, MissingOrEmptyFolderEndsWithDoneOnly) {
  TempDir music;
  writeFile(music / "readme.txt", "no audio here");
  // A folder that is not there cannot be read, and the page hears so.
  // The folders not read are named, with why.
  const std::pair<std::string, std::string> cases[] = {
      {(music / "missing").string(),
       "|x0|d1|D" + (music / "missing").string() + "\tNo such file or directory"},
      {music.str(), "|x0|d0"},
      {std::string(), "|x0|d1|D\tNo such file or directory"}};
  for (const auto& [path, closing] : cases) {
    SCOPED_TRACE(path);
    ScanHost host;
    const auto calls = scan(host, "|p" + path + "|s1");
    EXPECT_EQ(calls, (std::vector<PageCall>{{"onFileScanDone", closing}}));
  }
}

TEST(FolderScan, CancelFromDeepInsideEndsAfterTheEntryBeingHandled) {
  TempDir music;
  std::string folder = music.str();
  for (int depth = 0; depth < 7; ++depth) {
    for (int i = 0; i < 3; ++i)
      writeFile(fs::path(folder) / ("track" + std::to_string(i) + ".mp3"), "data");
    folder += "/d";
  }
  ScanHost host;
  const std::string deepFolder = music.str() + "/d/d/d/d";
  int dataSeen = 0;
  int cancelledAt = -1;
  host.fixture().onPageCall([&](const PageCall& call) {
    if (call.function != "onFileScanData") return;
    ++dataSeen;
    if (cancelledAt < 0 && core::parseFieldRecord(call.text)['D'] == deepFolder) {
      cancelledAt = dataSeen;
      host.invoke("cancelScan");
    }
  });
  const auto calls = scan(host, "|p" + music.str() + "|s1");
  ASSERT_GT(cancelledAt, 0);
  EXPECT_EQ(static_cast<int>(reportedFiles(calls).size()), cancelledAt)
      << "nothing after the cancelled entry";
  EXPECT_EQ(calls.back(), (PageCall{"onFileScanCancelled", "|x0|d0"}));
  EXPECT_EQ(closingCount(calls), 1);

  // The flag stays set until the next scan clears it.
  EXPECT_TRUE(host.commands().cancelRequested());
  host.fixture().onPageCall(nullptr);
  host.fixture().clearCalls();
  const auto again = scan(host, "|p" + music.str() + "|s1");
  EXPECT_EQ(reportedFiles(again).size(), 21u);
  EXPECT_EQ(again.back().function, "onFileScanDone");
}

class NameTags final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string&, bool) const override { return {}; }
};

// Records reach the page in batches: every file once, in the walk's order, across several
// batches; a cancel from inside the page in the middle of a batch stops the records after it.
TEST(FolderScan, RecordsOfSeveralBatchesArriveInTheWalksOrderAndStopAtACancel) {
  TempDir music;
  for (int i = 0; i < 230; ++i)
    writeFile(music / ("d" + std::to_string(i % 3)) / ("t" + std::to_string(i) + ".mp3"), "data");
  NameTags noTags;
  std::vector<Reported> walked;
  FolderWalk walk(FolderWalkServices{
      noTags, [](const std::string&) { return std::string(); }, [] { return false; },
      [&walked](const std::string& record) {
        const core::FieldRecord fields = core::parseFieldRecord(record);
        walked.push_back({fields['D'], fields['F']});
        return true;
      }});
  walk.runFolderScan("|p" + music.str() + "|s1");
  ASSERT_EQ(walked.size(), 230u);

  ScanHost host;
  for (const int cancelAt : {0, 1, 64, 65, 100, 229}) {
    SCOPED_TRACE(cancelAt);
    int seen = 0;
    host.fixture().onPageCall([&](const PageCall& call) {
      if (call.function == "onFileScanData" && ++seen == cancelAt) host.invoke("cancelScan");
    });
    host.fixture().clearCalls();
    const auto calls = scan(host, "|p" + music.str() + "|s1");
    const std::size_t expected = cancelAt == 0 ? walked.size() : static_cast<std::size_t>(cancelAt);
    EXPECT_EQ(reportedFiles(calls),
              std::vector<Reported>(walked.begin(), walked.begin() + static_cast<long>(expected)));
    EXPECT_EQ(calls.back().function, cancelAt == 0 ? "onFileScanDone" : "onFileScanCancelled");
    EXPECT_EQ(closingCount(calls), 1);
  }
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

TEST(FolderScan, ASecondScanCancelsTheFirstBeforeReportingAnything) {
  TempDir first;
  TempDir second;
  for (int i = 0; i < 6; ++i) writeFile(first / ("one" + std::to_string(i) + ".mp3"), "data");
  for (int i = 0; i < 3; ++i) writeFile(second / ("two" + std::to_string(i) + ".mp3"), "data");
  ScanHost host;
  bool started = false;
  host.fixture().onPageCall([&](const PageCall& call) {
    if (call.function == "onFileScanData" && !started) {
      started = true;
      host.invoke("scanFiles |p" + second.str() + "|s1");
    }
  });
  const auto calls = scan(host, "|p" + first.str() + "|s1");
  std::vector<std::string> sequence;
  for (const PageCall& call : calls) {
    if (call.function == "onFileScanData") {
      sequence.emplace_back(core::parseFieldRecord(call.text)['D'] == first.str() ? "first"
                                                                                  : "second");
    } else {
      sequence.push_back(call.function);
    }
  }
  const std::vector<std::string> expected = {"first",  "onFileScanCancelled", "second", "second",
                                             "second", "onFileScanDone"};
  EXPECT_EQ(sequence, expected);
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
