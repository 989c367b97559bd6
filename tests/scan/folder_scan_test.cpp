/*
 * Runs folder scans over small trees in temporary folders and judges them by the calls the page
 * receives: a run of onFileScanData records, then a closing onFileScanDone or onFileScanCancelled.
 * A scan goes through scan(), which sends the command to a ScanHost, waits until the host is idle
 * and returns the calls collected so far. The cancel tests hook onPageCall and send commands from
 * inside a record's delivery, which pins the interruption to an exact record. One test also runs
 * FolderWalk directly, to get a reference order for what the host delivers.
 */
#include "scan/folder_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/field_record.h"
#include "library/track_records.h"
#include "platform/folder_listing.h"
#include "scan/track_tags.h"
#include "tests/scan/folder_scan_test_support.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::PageCall;
using test::ScanHost;
using test::TempDir;
using test::writeFile;

// The last four characters decide, in either case, and something must stand before them: ".mp3"
// fails although it ends correctly, and "x.mp3.txt" fails because an earlier suffix does not
// count.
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
  // The album is set here but is missing from the expected record: a scan record carries artist,
  // title, year and genre, with no |A field.
  host.fixture().fakeTags().set((music / "a.mp3").string(), "|aArtist|tTitle|y2001|gPop|AAlbum");
  const auto calls = scan(host, "|p" + music.str() + "|s1");

  // A set, because the order in which a directory lists its entries is not fixed.
  std::set<std::string> records;
  for (const PageCall& call : calls) {
    if (call.function == "onFileScanData") records.insert(call.text);
  }
  // Files without tags keep the empty fields the fake reader gives them, and |B closes the record
  // even when no tempo is stored.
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
  // With |s1 the walk also meets sub/empty.wma; with |s0 it sees "sub" as an entry without an
  // audio suffix. Both must give the same single file, since one byte is enough to count as not
  // empty.
  for (const char* arguments : {"|s1", "|s0"}) {
    SCOPED_TRACE(arguments);
    // The fixture keeps the calls of earlier scans, so without this the second pass would also see
    // the first one's record.
    host.fixture().clearCalls();
    const auto calls = scan(host, "|p" + music.str() + arguments);
    EXPECT_EQ(reportedFiles(calls), (std::vector<Reported>{{music.str(), "one byte.mp3"}}));
  }
  host.fixture().clearCalls();
  // Here |p names the file itself instead of its folder, and the size rule still holds.
  EXPECT_TRUE(reportedFiles(scan(host, "|p" + (music / "empty.mp3").string() + "|s0")).empty());
}

TEST(FolderScan, StoredTempoOfTheExactPath) {
  TempDir music;
  writeFile(music / "known.mp3", "data");
  writeFile(music / "unknown.mp3", "data");
  ScanHost host;
  library::insertDetectedTrack(host.library(), "|aA|tT|y|g|A|b128.500000",
                               (music / "known.mp3").string(), 200);
  // This path differs from the first in case alone and has another tempo, so a lookup that ignored
  // case could answer 99 instead of 128.5.
  library::insertDetectedTrack(host.library(), "|aB|tU|y|g|A|b99.000000",
                               (music / "KNOWN.mp3").string(), 200);
  const auto calls = scan(host, "|p" + music.str());
  std::map<std::string, std::string> tempoByName;
  for (const PageCall& call : calls) {
    if (call.function != "onFileScanData") continue;
    const core::FieldRecord record = core::parseFieldRecord(call.text);
    tempoByName[record['F']] = record['B'];
    // Takes the text from the last "|B" to the end: it equals the tempo field alone only if no
    // other field follows it.
    EXPECT_EQ(call.text.substr(call.text.rfind("|B")), "|B" + record['B'])
        << "the record ends with |B";
  }
  // The stored "128.500000" comes back without its trailing zeros.
  EXPECT_EQ(tempoByName["known.mp3"], "128.5");
  EXPECT_EQ(tempoByName["unknown.mp3"], "");
}

TEST(FolderScan, WithoutSubfoldersAFolderIsAnEntryLikeAFile) {
  TempDir music;
  writeFile(music / "top.mp3", "data");
  writeFile(music / "sub" / "inside.mp3", "data");
  fs::create_directories(music / "album.mp3");
  // With the real reader the tag fields are absent, not just empty as with the fake one, so the
  // records below go straight from |F to |B.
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
  // The folders not read are named, with why (the system's words: "No such file or directory").
  const std::string missing = (music / "missing").string();
  // The expected reason is taken from the same listing class, so the test does not depend on the
  // system's wording or language.
  const std::string noSuchFolder = platform::FolderListing(missing).error();
  ASSERT_FALSE(noSuchFolder.empty());
  // The closing carries the number of unread folders in |d, then |D with the folder, a tab and the
  // reason. A readable folder without audio is no error and gives |d0, while an empty path fails
  // like a missing one, with nothing before the tab.
  const std::pair<std::string, std::string> cases[] = {
      {missing, "|x0|d1|D" + missing + "\t" + noSuchFolder},
      {music.str(), "|x0|d0"},
      {std::string(), "|x0|d1|D\t" + noSuchFolder}};
  for (const auto& [path, closing] : cases) {
    SCOPED_TRACE(path);
    ScanHost host;
    const auto calls = scan(host, "|p" + path + "|s1");
    EXPECT_EQ(calls, (std::vector<PageCall>{{"onFileScanDone", closing}}));
  }
}

TEST(FolderScan, CancelFromDeepInsideEndsAfterTheEntryBeingHandled) {
  TempDir music;
  fs::path folder = music.path();
  for (int depth = 0; depth < 7; ++depth) {
    for (int i = 0; i < 3; ++i) writeFile(folder / ("track" + std::to_string(i) + ".mp3"), "data");
    folder /= "d";
  }
  ScanHost host;
  // Four levels down: there are files here, in the folders above and in those further below, so a
  // cancel has work left to stop at several depths.
  const std::string deepFolder = (music.path() / "d" / "d" / "d" / "d").string();
  int dataSeen = 0;
  int cancelledAt = -1;
  host.fixture().onPageCall([&](const PageCall& call) {
    if (call.function != "onFileScanData") return;
    ++dataSeen;
    // The count already includes the record being delivered, so the total must stay equal to it.
    // The check for a negative value sends the cancel once, though the folder holds three files.
    if (cancelledAt < 0 && core::parseFieldRecord(call.text)['D'] == deepFolder) {
      cancelledAt = dataSeen;
      host.invoke("cancelScan");
    }
  });
  const auto calls = scan(host, "|p" + music.str() + "|s1");
  ASSERT_GT(cancelledAt, 0);
  EXPECT_EQ(static_cast<int>(reportedFiles(calls).size()), cancelledAt)
      << "nothing after the cancelled entry";
  // Folders the cancelled walk never reached are not counted as unread: |d stays 0.
  EXPECT_EQ(calls.back(), (PageCall{"onFileScanCancelled", "|x0|d0"}));
  EXPECT_EQ(closingCount(calls), 1);

  // The flag stays set until the next scan clears it.
  EXPECT_TRUE(host.commands().cancelRequested());
  host.fixture().onPageCall(nullptr);
  host.fixture().clearCalls();
  const auto again = scan(host, "|p" + music.str() + "|s1");
  // Seven levels of three files each make 21, so the cancel flag left over from the first scan did
  // not stop this one.
  EXPECT_EQ(reportedFiles(again).size(), 21u);
  EXPECT_EQ(again.back().function, "onFileScanDone");
}

// Gives no tags at all, which is enough where just the folder and name of a record are compared.
class NameTags final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string&, bool) const override { return {}; }
};

// Records reach the page in batches: every file once, in the walk's order, across several
// batches; a cancel from inside the page in the middle of a batch stops the records after it.
TEST(FolderScan, RecordsOfSeveralBatchesArriveInTheWalksOrderAndStopAtACancel) {
  TempDir music;
  // The files are spread over d0, d1 and d2, so the order checked below crosses folder boundaries.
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
  // 0 never matches, because ++seen makes the first record 1, so that pass runs to the end. The
  // same host serves all passes, so a cancel in one must not shorten the next.
  for (const int cancelAt : {0, 1, 64, 65, 100, 229}) {
    SCOPED_TRACE(cancelAt);
    int seen = 0;
    host.fixture().onPageCall([&](const PageCall& call) {
      // Only data calls raise the counter, as && skips ++seen for others, and the equality holds
      // once per pass.
      if (call.function == "onFileScanData" && ++seen == cancelAt) host.invoke("cancelScan");
    });
    host.fixture().clearCalls();
    const auto calls = scan(host, "|p" + music.str() + "|s1");
    // The record that triggers the cancel has been delivered, so it counts: cancelling at 65
    // leaves exactly the first 65 of the reference order.
    const std::size_t expected = cancelAt == 0 ? walked.size() : static_cast<std::size_t>(cancelAt);
    EXPECT_EQ(reportedFiles(calls),
              std::vector<Reported>(walked.begin(), walked.begin() + static_cast<long>(expected)));
    EXPECT_EQ(calls.back().function, cancelAt == 0 ? "onFileScanDone" : "onFileScanCancelled");
    EXPECT_EQ(closingCount(calls), 1);
  }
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
      // Set before the command goes out, so that the second scan's own records cannot start a
      // third.
      started = true;
      host.invoke("scanFiles |p" + second.str() + "|s1");
    }
  });
  // Waits for both scans, since the host is idle only after the one started from inside has ended
  // too.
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
  // The first scan has six files but reports one. Its closing comes before the second scan's first
  // record, so the page never sees the two mixed.
  const std::vector<std::string> expected = {"first",  "onFileScanCancelled", "second", "second",
                                             "second", "onFileScanDone"};
  EXPECT_EQ(sequence, expected);
}

}  // namespace
}  // namespace pulsewright::scan
