// Tempo tags through the real host: the scan's "|T" field, taking a tag tempo into the library,
// writing a tempo into a file only when the user allowed it, and the device copy with tagged
// copies, each read back with an independent tool.

#include "scan/tag_tempo_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/field_record.h"
#include "library/track_records.h"
#include "scan/tag_tempo.h"
#include "scan/track_tags.h"
#include "tests/library/library_test_support.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/sized_file_system.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::PageCall;
using test::rowsOf;
using test::ScanHost;
using test::tagTool;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Each case gets its own music folder, host and library, and only the encoded source MP3 is shared
// by the suite. reader_ is declared before host_ because the host is given its address and must be
// destroyed first.
class TagTempoCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = std::make_unique<TempDir>();
    test::makeDrumTrack(*source_ / "plain.mp3", 120, 2,
                        "-c:a libmp3lame -b:a 64k -id3v2_version 0");
  }
  static void TearDownTestSuite() { source_.reset(); }

  // An MP3 in the music folder with the ID3v2.3 frames given ("TBPM=128 TIT2=Run").
  std::string mp3(const std::string& name, const std::string& frames) {
    const fs::path path = music_ / name;
    // Without an overwrite option this throws when the name exists, so a case can use a name only
    // once.
    fs::copy_file(*source_ / "plain.mp3", path);
    // The path is quoted but the frames are not: the shell splits them at spaces into one argument
    // a frame, so a value with a space in it would need quotes from the caller.
    if (!frames.empty()) tagTool("id3-set " + test::shellQuote(path.string()) + " 3 " + frames);
    return path.string();
  }

  std::string invoke(const std::string& command) { return host_.invoke(command); }

  static std::unique_ptr<TempDir> source_;
  TagLibReader reader_;
  TempDir music_;
  ScanHost host_{&reader_};
};
std::unique_ptr<TempDir> TagTempoCommandsTest::source_;

TEST_F(TagTempoCommandsTest, ScanRecordsCarryTheTagTempoBeforeTheLibraryTempo) {
  mp3("tagged.mp3", "TIT2=Run TBPM=128.5");
  mp3("plain.mp3", "TIT2=Walk");
  mp3("absurd.mp3", "TIT2=Odd TBPM=999");
  EXPECT_EQ(invoke("scanFiles |p" + music_.str()), "");
  host_.waitIdle();
  std::map<std::string, std::string> records;
  // Keyed by the file name field, so the checks don't depend on the order in which the walk
  // reports the files.
  for (const PageCall& call : host_.callsTo("onFileScanData")) {
    records[core::parseFieldRecord(call.text)['F']] = call.text;
  }
  ASSERT_EQ(records.size(), 3u);
  // The 128.5 of the tag comes back with six decimals, and B is empty because the library holds no
  // tracks. With no artist frame, the a field carries the file name without its extension.
  EXPECT_EQ(records["tagged.mp3"],
            "|D" + music_.str() + "|Ftagged.mp3|atagged|tRun|y|g|T128.500000|B");
  EXPECT_EQ(records["plain.mp3"], "|D" + music_.str() + "|Fplain.mp3|aplain|tWalk|y|g|B");
  // A tempo of 999 is dropped as unusable: the record has no T field at all, just as for a file
  // without the frame.
  EXPECT_EQ(records["absurd.mp3"], "|D" + music_.str() + "|Fabsurd.mp3|aabsurd|tOdd|y|g|B");
}

TEST_F(TagTempoCommandsTest, TakingATagTempoNeverReplacesALibraryTempo) {
  const std::string tagged = mp3("tagged.mp3", "TIT2=Run TPE1=Someone TBPM=128 TCON=House");
  const std::string measured = mp3("measured.mp3", "TIT2=Other TBPM=90");
  const std::string none = mp3("none.mp3", "TIT2=None");
  const std::string zeroRow = mp3("zero.mp3", "TIT2=Zero TBPM=101");
  // Two of the four files are known beforehand: measured.mp3 with a real tempo, which must
  // survive, and zero.mp3 with BPM 0, which counts as having none and may be filled from the tag.
  host_.library().execute(
      "INSERT INTO tracks (Detection,BPM,Submitted,LastPath) VALUES (1, 175.25, 1, ?1), (2, 0, 1, ?2)",
      {std::string_view(measured), std::string_view(zeroRow)});

  EXPECT_EQ(invoke("takeTagTempo |p" + tagged), "|b128.000000");
  // rfind with position 0 can only match at the start, so a result of 0 means the reply begins
  // with this text.
  EXPECT_EQ(invoke("takeTagTempo |p" + measured)
                .rfind("Error: takeTagTempo: the library already has a tempo", 0),
            0u);
  EXPECT_EQ(invoke("takeTagTempo |p" + none)
                .rfind("Error: takeTagTempo: no usable tempo in the tags of ", 0),
            0u);
  EXPECT_EQ(invoke("takeTagTempo |p" + zeroRow), "|b101.000000");
  // Taken again: the library now has it.
  EXPECT_EQ(invoke("takeTagTempo |p" + tagged).rfind("Error: ", 0), 0u);

  // The new row takes artist, title and genre from the tags, and its PlayLen of 2 is the length of
  // the two-second source.
  EXPECT_EQ(
      rowsOf(host_.library(),
             "SELECT Artist, Title, Genre, Detection, BPM, Submitted, PlayLen FROM tracks WHERE "
             "LastPath = '" +
                 tagged + "'"),
      (Rows{{"Someone", "Run", "House", "2", "128.0", "0", "2"}}));
  // Kept as taken from the tag, for the page to say so.
  EXPECT_EQ(rowsOf(host_.library(), "SELECT Path, BPM FROM tag_tempos ORDER BY Path"),
            (Rows{{tagged, "128.0"}, {zeroRow, "101.0"}}));
  // zero.mp3 has one row, still with Detection 2, so its tempo was filled in place and no second
  // row was added. The measured 175.25 has not given way to the tag's 90.
  EXPECT_EQ(
      rowsOf(host_.library(), "SELECT LastPath, Detection, BPM FROM tracks WHERE LastPath <> '" +
                                  tagged + "' ORDER BY id"),
      (Rows{{measured, "1", "175.25"}, {zeroRow, "2", "101.0"}}));
}

TEST_F(TagTempoCommandsTest, WritingIntoTheUsersFilesOnlyWhenTurnedOn) {
  const std::string path = mp3("song.mp3", "TIT2=Run");
  host_.library().execute(
      "INSERT INTO tracks (Detection,BPM,Submitted,LastPath) VALUES (1, 171.6, 0, ?1)",
      {std::string_view(path)});
  const std::string untouched = test::readFile(path);
  EXPECT_EQ(invoke("tagWriteSetting"), "|w0");
  // The library does have a tempo for this file, so the refusal can come only from the setting,
  // which starts turned off.
  EXPECT_EQ(invoke("writeTempoTag |p" + path),
            "Error: writeTempoTag: writing tempos into your own files is turned off");
  EXPECT_EQ(test::readFile(path), untouched);

  EXPECT_EQ(invoke("setTagWriteSetting |w1"), "");
  EXPECT_EQ(invoke("tagWriteSetting"), "|w1");
  EXPECT_EQ(invoke("writeTempoTag |p" + path), "");
  // The library's 171.6 is written as the whole number 172. The newline in the search text rules
  // out a longer value such as 172.5.
  EXPECT_NE(tagTool("dump " + test::shellQuote(path)).find("TBPM=172\n"), std::string::npos);
  EXPECT_EQ(invoke("writeTempoTag |p" + music_.str() + "/unknown.mp3"),
            "Error: writeTempoTag: the library has no tempo for " + music_.str() + "/unknown.mp3");

  // The setting is still on here, so the write gets as far as the file and fails there. The reply
  // must name the path, and the bytes must be those from before the attempt.
  test::ReadOnlyFile readOnly(path);
  const std::string before = test::readFile(path);
  const std::string reply = invoke("writeTempoTag |p" + path);
  EXPECT_EQ(reply.rfind("Error: writeTempoTag: " + path + " was not changed: ", 0), 0u) << reply;
  EXPECT_EQ(test::readFile(path), before);

  EXPECT_EQ(invoke("setTagWriteSetting |w0"), "");
  EXPECT_EQ(invoke("tagWriteSetting"), "|w0");
}

// A copy of a known track (same tags, another path) is that track for both commands: its tempo
// is the library's, so the tag's is not taken, and the library's can be written into the copy.
TEST_F(TagTempoCommandsTest, ACopyOfAKnownTrackIsThatTrackForTakingAndWriting) {
  // The tag says 90 and the library 171.6, so the two sources can't be mistaken for each other in
  // the results below.
  const std::string original = mp3("original.mp3", "TIT2=Run TPE1=Someone TBPM=90");
  const std::string copy = music_.str() + "/copy of original.mp3";
  fs::copy_file(original, copy);
  library::addTrack(host_.library(), reader_, "|p" + original + "|b171.6|d2");
  EXPECT_EQ(invoke("setTagWriteSetting |w1"), "");

  EXPECT_EQ(invoke("takeTagTempo |p" + copy)
                .rfind("Error: takeTagTempo: the library already has a tempo", 0),
            0u);
  EXPECT_EQ(invoke("writeTempoTag |p" + copy), "");
  EXPECT_NE(tagTool("dump " + test::shellQuote(copy)).find("TBPM=172\n"), std::string::npos);
  // Still one row under the original's path: writing into the copy neither adds a track nor moves
  // LastPath to the copy.
  EXPECT_EQ(rowsOf(host_.library(), "SELECT LastPath, BPM FROM tracks"),
            (Rows{{original, "171.6"}}));
}

TEST_F(TagTempoCommandsTest, DeviceCopyTagsTheCopiesAndReports) {
  const std::string run = mp3("03 Run.mp3", "TIT2=Run TPE1=A");
  const std::string walk = mp3("Walk.mp3", "TIT2=Walk TBPM=80");
  host_.library().execute(
      "INSERT INTO tracks (Artist,Title,Detection,BPM,Submitted,LastPath,PlayLen) VALUES "
      "('A','Run',1,171.6,0,?1,2), ('','Walk',2,0,0,?2,2)",
      {std::string_view(run), std::string_view(walk)});
  const std::string originalRun = test::readFile(run);
  TempDir device;
  // Three ids are asked for but only two rows exist, so id 3 is the one reported under m. Of the
  // two copies only Run has a library tempo, which gives k2 and t1.
  EXPECT_EQ(invoke("copyPlaylistToDevice |o1,2,3|p" + device.str() + "|nLong Run"), "");
  host_.waitIdle();
  const auto done = host_.callsTo("onDeviceCopyDone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].text,
            "|k2|m1|f0|t1|u0|r0|s0|c0|l" + device.str() + "/Long Run/Long Run.m3u8|e");
  // The copy is numbered by its place in the playlist, so 03 Run.mp3 arrives as 001_Run.mp3.
  const fs::path copy = device / "Long Run" / "001_Run.mp3";
  EXPECT_NE(tagTool("dump " + test::shellQuote(copy.string())).find("TBPM=172\n"),
            std::string::npos);
  // The walk copy keeps its own tag (the library has no tempo for it) and the source is untouched.
  EXPECT_NE(tagTool("dump " + test::shellQuote((device / "Long Run" / "002_Walk.mp3").string()))
                .find("TBPM=80\n"),
            std::string::npos);
  EXPECT_EQ(test::readFile(run), originalRun);
}

// The tag step of a device copy on a device that fills up: at every level of free room each copy
// is whole, tagged or (reported) untagged, and never cut short.
TEST_F(TagTempoCommandsTest, DeviceCopyOnAFillingDeviceNeverCutsACopy) {
  test::SizedFileSystem device(std::uint64_t{1} << 20);
  if (!device.mounted()) GTEST_SKIP() << device.why();
  const std::uint64_t block = device.blockSize();
  const std::string plain = test::readFile(*source_ / "plain.mp3");
  // Just under a block boundary, so the tag needs a block more than the copy.
  const std::string original = plain.substr(0, (plain.size() / block) * block - 100);
  test::writeFile(music_ / "Run.mp3", original);
  host_.library().execute(
      "INSERT INTO tracks (Artist,Title,Detection,BPM,Submitted,LastPath,PlayLen) VALUES "
      "('A','Run',1,128,0,?1,2)",
      {std::string_view((music_ / "Run.mp3").string())});
  // Rounded up to whole blocks. With 4096-byte blocks, a 16284-byte original gives (16284 + 4095)
  // / 4096 = 4, and the levels then run from 0 to 14 blocks free.
  const std::uint64_t blocks = (original.size() + block - 1) / block;
  int tagged = 0;
  int untagged = 0;
  for (std::uint64_t level = 0; level <= 2 * blocks + 6; ++level) {
    SCOPED_TRACE(std::to_string(level) + " blocks free");
    // The last round's copy and filler go before the free room is set, so that each level starts
    // from the same contents. In the first round neither need exist, and removing a missing path
    // is no error.
    fs::remove_all(device / "Run");
    fs::remove(device / ".filler");
    device.leaveFree(level * block);
    EXPECT_EQ(invoke("copyPlaylistToDevice |o1|p" + device.path().string() + "|nRun"), "");
    host_.waitIdle();
    // One host serves all the rounds, so the report of this round is the last call and not the
    // first.
    const auto done = host_.callsTo("onDeviceCopyDone");
    ASSERT_FALSE(done.empty());
    const core::FieldRecord report = core::parseFieldRecord(done.back().text);
    const fs::path copy = device / "Run" / "001_Run.mp3";
    // With too little room for the copy itself, nothing may stand under the final name and the
    // report must count no copies.
    if (!fs::exists(copy)) {
      EXPECT_EQ(report['k'], "0");
      continue;
    }
    EXPECT_EQ(report['k'], "1");
    const std::string bytes = test::readFile(copy);
    if (report['t'] == "1") {
      ++tagged;
      // An assertion rather than an expectation, because the subtraction below is unsigned and
      // would wrap if the copy were shorter than the original.
      ASSERT_GT(bytes.size(), original.size());
      // The tag goes in front of the audio, so the tail of a tagged copy must equal the original
      // byte for byte.
      EXPECT_EQ(bytes.substr(bytes.size() - original.size()), original);
      EXPECT_EQ(readTagTempo(copy.string()), 128.0);
    } else {
      // The copy fitted but its tag did not: the file must be exactly the original, and the report
      // must count it under u and say why under e.
      ++untagged;
      EXPECT_EQ(report['u'], "1");
      EXPECT_NE(report['e'].find("tempo tag of "), std::string::npos) << report['e'];
      EXPECT_EQ(bytes, original);
    }
  }
  // Both outcomes must have come up at some level; otherwise the loop could pass without having
  // tried the case where only the tag lacks room.
  EXPECT_GT(tagged, 0);
  EXPECT_GT(untagged, 0);
}

}  // namespace
}  // namespace pulsewright::scan
