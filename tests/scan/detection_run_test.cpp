/*
 * Drives getBPM requests through a test host and checks what they leave behind: the events sent to
 * the page, the rows in the track library and the decoded work file. A request is first looked up
 * in the library; on a miss the file is decoded, shown as progress up to 50, then measured from 50
 * to 100, stored and closed by one final event. The earlier cases do this with real audio and the
 * tempo module of the build tree. The later ones put ScriptedProcessor in the module's place, so
 * that endings which real audio would not reliably give can be forced.
 */
#include "scan/detection_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/field_record.h"
#include "core/track_identity.h"
#include "library/track_records.h"
#include "platform/log.h"
#include "scan/track_tags.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::PageCall;
using test::ScanHost;
using test::TempDir;

// A run that has started ends with one of these three and sends nothing after it. closingCount
// checks the number, and the cases look at the last call for the kind.
const std::vector<std::string> kClosingEvents = {"onDetectBPM", "onScanBPMError",
                                                 "onScanBPMCancelled"};

bool isClosing(const PageCall& call) {
  return std::find(kClosingEvents.begin(), kClosingEvents.end(), call.function) !=
         kClosingEvents.end();
}

int closingCount(const std::vector<PageCall>& calls) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), isClosing));
}

std::vector<double> percents(const std::vector<PageCall>& calls) {
  std::vector<double> values;
  for (const PageCall& call : calls) {
    if (call.function == "onPercentDone")
      values.push_back(std::stod(core::parseFieldRecord(call.text)['p']));
  }
  return values;
}

struct TrackRow {
  std::string artist, title, album, year, detection, bpm, playLength, path;
};

std::vector<TrackRow> trackRows(library::TrackLibrary& library) {
  std::vector<TrackRow> rows;
  for (auto q = library.query(
           "SELECT Artist, Title, Album, Year, Detection, BPM, PlayLen, LastPath FROM tracks");
       !q.atEnd(); q.next()) {
    // The columns are taken by position: the order of the SELECT must be the order of the members
    // of TrackRow. All of them are text, so a swapped pair would still compile.
    rows.push_back({q.textOrEmpty(0), q.textOrEmpty(1), q.textOrEmpty(2), q.textOrEmpty(3),
                    q.textOrEmpty(4), q.textOrEmpty(5), q.textOrEmpty(6), q.textOrEmpty(7)});
  }
  return rows;
}

// Returns the calls recorded since the host was made or last cleared, not just those of this
// request. A case that sends a second request to the same host has to call clearCalls in between
// to compare the whole list.
std::vector<PageCall> request(ScanHost& host, const std::string& arguments) {
  EXPECT_EQ(host.invoke("getBPM " + arguments), "");
  host.waitIdle();
  return host.calls();
}

// Audio shared by the tests of this file, made once.
class DetectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    audio_ = std::make_unique<TempDir>();
    test::makeDrumMp3(*audio_ / "drums120.mp3", 120, 30,
                      {{"artist", "Drum Machine"},
                       {"title", "Steady 120"},
                       {"album", "Patterns"},
                       {"date", "2024"}});
    test::makeDrumWma(*audio_ / "drums100.wma", 100, 30,
                      {{"artist", "Wma Drums"}, {"title", "Steady 100"}});
    // Both files have the artist Short but different titles and lengths, so the library must keep
    // them as two tracks. At 4 and 7 seconds they also keep the runs that use them brief.
    test::makeDrumMp3(*audio_ / "short.mp3", 120, 4, {{"artist", "Short"}, {"title", "One"}});
    test::makeDrumMp3(*audio_ / "other.mp3", 120, 7, {{"artist", "Short"}, {"title", "Two"}});
  }
  static void TearDownTestSuite() { audio_.reset(); }

  static std::string audio(const std::string& name) { return (*audio_ / name).string(); }

  static std::unique_ptr<TempDir> audio_;
  TagLibReader tags_;
};
std::unique_ptr<TempDir> DetectionTest::audio_;

TEST(DetectionRequest, ArgumentsAndFileType) {
  struct Case {
    const char* arguments;
    const char* path;
    const char* id;
    const char* type;
  };
  // The arguments are split at the bars and empty items are skipped: "|/m/lead.Mp3||9" gives the
  // path first and 9 as the identifier, as if written "/m/lead.Mp3|9". The type is the extension
  // in lower case, and a missing identifier stays empty.
  const std::vector<Case> cases = {{"/m/a.mp3|17", "/m/a.mp3", "17", "mp3"},
                                   {"/m/B.WMA|x|ignored", "/m/B.WMA", "x", "wma"},
                                   {"/m/only.mp3", "/m/only.mp3", "", "mp3"},
                                   {"|/m/lead.Mp3||9", "/m/lead.Mp3", "9", "mp3"},
                                   {"ab", "ab", "", "ab"},
                                   {"/m/c.ogg|1", "/m/c.ogg", "1", "ogg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const DetectionRequest request = makeDetectionRequest(c.arguments, "/data/oldrate.dat");
    EXPECT_EQ(request.sourcePath, c.path);
    EXPECT_EQ(request.requestId, c.id);
    EXPECT_EQ(request.fileType, c.type);
    EXPECT_EQ(request.wavPath, "/data/oldrate.dat");
  }
}

// Halves go up, so 29.5 is kept as 30 and 29.49 as 29. Negative and NaN lengths become 0, and a
// huge one stops at the largest 32-bit integer, because converting a double that is out of range
// to an integer is undefined in C++.
TEST(DetectionRequest, KeptPlayLengthRoundsHalfUp) {
  EXPECT_EQ(keptPlayLength(29.5), 30);
  EXPECT_EQ(keptPlayLength(29.49), 29);
  EXPECT_EQ(keptPlayLength(0.0), 0);
  EXPECT_EQ(keptPlayLength(-3.0), 0);
  EXPECT_EQ(keptPlayLength(std::nan("")), 0);
  EXPECT_EQ(keptPlayLength(1e300), 2147483647);
}

TEST_F(DetectionTest, Mp3RunMeasuresStoresAndThenAnswersFromTheLibrary) {
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  const std::string path = audio("drums120.mp3");
  auto calls = request(host, path + "|7");

  ASSERT_FALSE(calls.empty());
  // A copy, not a reference: calls is assigned anew for the second request, and the stored answer
  // is then compared with this first one.
  const PageCall last = calls.back();
  ASSERT_EQ(last.function, "onDetectBPM");
  EXPECT_EQ(closingCount(calls), 1);
  for (const PageCall& call : calls)
    EXPECT_EQ(core::parseFieldRecord(call.text)['i'], "7") << call.text;

  const std::vector<double> p = percents(calls);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  // The decode's final 100 shows as exactly 50, and so does the measurement's 0.
  EXPECT_EQ(std::count(p.begin(), p.end(), 50.0), 2);
  EXPECT_EQ(p.front(), 0.0);
  EXPECT_GT(std::count_if(p.begin(), p.end(), [](double v) { return v > 50.0; }), 0)
      << "measuring goes past 50";
  EXPECT_EQ(p.back(), 100.0);

  const double bpm = std::stod(core::parseFieldRecord(last.text)['b']);
  EXPECT_NEAR(bpm, 120.0, 120.0 * 0.04);

  const auto rows = trackRows(host.library());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detection, "1");
  // The page gets the tempo as text with six decimals while the row has its own form of the
  // number, so the two are compared as numbers within a millionth.
  EXPECT_NEAR(std::stod(rows[0].bpm), bpm, 1e-6);
  EXPECT_EQ(rows[0].playLength, "30");
  EXPECT_EQ(rows[0].path, path);
  EXPECT_EQ(rows[0].artist, "Drum Machine");
  EXPECT_EQ(rows[0].title, "Steady 120");
  EXPECT_EQ(rows[0].album, "Patterns");
  EXPECT_EQ(rows[0].year, "2024");
  // The work file stays after a successful run, and RIFF opens a WAV file. It is deleted next, so
  // that its absence after the second request proves the point.
  EXPECT_EQ(test::readFile(host.workFile()).substr(0, 4), "RIFF");

  // The same file again: answered from the library at once, nothing decoded or stored.
  fs::remove(host.workFile());
  host.fixture().clearCalls();
  calls = request(host, path + "|8");
  EXPECT_EQ(calls, (std::vector<PageCall>{
                       {"onDetectBPM", "|b" + core::parseFieldRecord(last.text)['b'] + "|i8"}}));
  EXPECT_EQ(trackRows(host.library()).size(), 1u);
  EXPECT_FALSE(fs::exists(host.workFile()));
}

TEST_F(DetectionTest, WmaRunStaysBelow50WhileDecodingThenMeasures) {
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  const auto calls = request(host, audio("drums100.wma") + "|w1");
  ASSERT_FALSE(calls.empty());
  ASSERT_EQ(calls.back().function, "onDetectBPM");
  EXPECT_EQ(closingCount(calls), 1);
  const std::vector<double> p = percents(calls);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_EQ(std::count(p.begin(), p.end(), 50.0), 1)
      << "the measurement's 0 is 50; the decode's 100 is not shown";
  // A first value under 50 shows that the decode itself reported progress, as the measurement
  // starts at 50.
  EXPECT_LT(p.front(), 50.0);
  EXPECT_EQ(p.back(), 100.0);
  EXPECT_NEAR(std::stod(core::parseFieldRecord(calls.back().text)['b']), 100.0, 4.0);
  const auto rows = trackRows(host.library());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detection, "1");
  EXPECT_EQ(rows[0].artist, "Wma Drums");
  EXPECT_EQ(rows[0].playLength, "30");
}

TEST_F(DetectionTest, UpperCaseExtensionIsDecodedAsMp3) {
  TempDir dir;
  fs::copy_file(audio("short.mp3"), dir / "LOUD.MP3");
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  const auto calls = request(host, (dir / "LOUD.MP3").string() + "|u");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().function, "onDetectBPM");
  EXPECT_EQ(trackRows(host.library()).size(), 1u);
}

TEST_F(DetectionTest, CancelDuringTheMp3DecodeStoresNothing) {
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  std::chrono::steady_clock::time_point cancelledAt;
  std::chrono::steady_clock::time_point endedAt;
  bool cancelled = false;
  host.fixture().onPageCall([&](const PageCall& call) {
    // The cancel comes from inside the first progress event, when the decode is sure to be under
    // way, and the flag keeps later events from sending it again.
    if (call.function == "onPercentDone" && !cancelled) {
      cancelled = true;
      cancelledAt = std::chrono::steady_clock::now();
      host.invoke("cancelScan");
    }
    if (isClosing(call)) endedAt = std::chrono::steady_clock::now();
  });
  const auto calls = request(host, audio("drums120.mp3") + "|9");
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (PageCall{"onScanBPMCancelled", "|i9|rDecodeMP3"}));
  EXPECT_EQ(closingCount(calls), 1);
  const std::vector<double> p = percents(calls);
  EXPECT_LT(*std::max_element(p.begin(), p.end()), 50.0) << "the decode did not run to its end";
  EXPECT_TRUE(trackRows(host.library()).empty());
  EXPECT_FALSE(fs::exists(host.workFile()));
  // The cancel request is cleared by the time the run has ended; left set, it would stop the next
  // run as well.
  EXPECT_FALSE(host.commands().cancelRequested());
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(endedAt - cancelledAt).count();
  RecordProperty("cancel_to_event_us", static_cast<int>(elapsed));
  std::printf("cancelScan to onScanBPMCancelled: %lld us\n", static_cast<long long>(elapsed));
}

TEST_F(DetectionTest, CancelDuringTheWmaDecodeStoresNothing) {
  // Long enough that the decode is still running when the page's cancel arrives: the WMA
  // decoder does not wait for the page between its reports.
  TempDir dir;
  // -stream_loop 9 plays the 30-second input nine more times, so the WMA file lasts ten times 30,
  // or 300 seconds.
  ASSERT_EQ(test::runShell("ffmpeg -nostdin -v error -stream_loop 9 -i " +
                           test::shellQuote(audio("drums120.mp3")) + " -c:a wmav2 -b:a 64k " +
                           test::shellQuote((dir / "long.wma").string())),
            0);
  // The second case clears the cancel flag (a new folder scan) before the decoder confirms the
  // stop: the run still ends as cancelled.
  for (const bool scanInBetween : {false, true}) {
    SCOPED_TRACE(scanInBetween ? "scan in between" : "plain cancel");
    ScanHost host(&tags_, &test::buildTreeTempoModule());
    bool cancelled = false;
    host.fixture().onPageCall([&](const PageCall& call) {
      if (call.function == "onPercentDone" && !cancelled) {
        cancelled = true;
        host.invoke("cancelScan");
        // The folder does not exist, so the scan finds nothing and matters here only for its
        // effect on the cancel flag.
        if (scanInBetween) host.invoke("scanFiles |p" + dir.str() + "/none");
      }
    });
    const auto calls = request(host, (dir / "long.wma").string() + "|w9");
    ASSERT_TRUE(cancelled);
    std::vector<PageCall> runEvents;
    // The scan sends events of its own among those of the run. Leaving out names that begin with
    // onFileScan lets the last remaining call be the run's closing event.
    for (const PageCall& call : calls) {
      if (call.function.rfind("onFileScan", 0) != 0) runEvents.push_back(call);
    }
    ASSERT_FALSE(runEvents.empty());
    EXPECT_EQ(runEvents.back(), (PageCall{"onScanBPMCancelled", "|iw9|rDecodeWMA"}));
    EXPECT_EQ(closingCount(calls), 1);
    EXPECT_TRUE(trackRows(host.library()).empty());
    EXPECT_FALSE(fs::exists(host.workFile()));
    EXPECT_FALSE(host.commands().cancelRequested());
  }
}

TEST_F(DetectionTest, ShutdownStopsTheDecodeAndRefusesLaterOnes) {
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  bool stopped = false;
  host.fixture().onPageCall([&](const PageCall& call) {
    if (call.function == "onPercentDone" && !stopped) {
      stopped = true;
      host.commands().shutdown();  // returns at once, even on the window thread
    }
  });
  auto calls = request(host, audio("drums120.mp3") + "|x1");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(calls.back(), (PageCall{"onScanBPMCancelled", "|ix1|rDecodeMP3"}));
  host.fixture().clearCalls();
  calls = request(host, audio("short.mp3") + "|x2");
  // After the shutdown a decode is refused at once: one error and no progress. The run it
  // interrupted counts as cancelled instead, since that one had already begun.
  EXPECT_EQ(calls, (std::vector<PageCall>{{"onScanBPMError", "|ix2|rDecodeMP3"}}));
  EXPECT_TRUE(trackRows(host.library()).empty());
}

TEST_F(DetectionTest, FilesThatCannotBeDecodedEndWithOneError) {
  TempDir dir;
  test::writeRandomBytes(dir / "corrupt.mp3", 400000);
  test::writeFile(dir / "text.wma", "This is a text file, not a Windows Media file.\n");
  test::writeFile(dir / "empty.mp3", "");
  test::writeFile(dir / "empty.wma", "");
  fs::create_directories(dir / "folder.mp3");
  struct Case {
    const char* name;
    const char* payload;
  };
  std::filesystem::copy_file("/proc/self/exe", dir / "program.mp3");
  std::filesystem::copy_file("/proc/self/exe", dir / "program.wma");
  // The AAC is made under its true extension and renamed afterwards, so the file is a proper MP4
  // that merely ends in .mp3.
  test::makeDrumTrack(dir / "aac.m4a", 120, 4, "-c:a aac");
  fs::rename(dir / "aac.m4a", dir / "aac.mp3");
  std::filesystem::copy_file(audio("short.mp3"), dir / "mpeg.wma");
  std::filesystem::copy_file(audio("drums100.wma"), dir / "windows media.mp3");
  // The reason follows the extension and not the content: MPEG audio named .wma fails as
  // DecodeWMA, Windows Media named .mp3 as DecodeMP3. missing.mp3 and missing.wma are never
  // created, and folder.mp3 is a directory.
  const std::vector<Case> cases = {
      {"corrupt.mp3", "|ie1|rDecodeMP3"},       {"text.wma", "|ie1|rDecodeWMA"},
      {"program.mp3", "|ie1|rDecodeMP3"},       {"program.wma", "|ie1|rDecodeWMA"},
      {"aac.mp3", "|ie1|rDecodeMP3"},           {"mpeg.wma", "|ie1|rDecodeWMA"},
      {"windows media.mp3", "|ie1|rDecodeMP3"}, {"missing.mp3", "|ie1|rDecodeMP3"},
      {"empty.mp3", "|ie1|rDecodeMP3"},         {"missing.wma", "|ie1|rDecodeWMA"},
      {"empty.wma", "|ie1|rDecodeWMA"},         {"folder.mp3", "|ie1|rDecodeMP3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHost host(&tags_, &test::buildTreeTempoModule());
    const auto calls = request(host, (dir / c.name).string() + "|e1");
    EXPECT_EQ(calls, (std::vector<PageCall>{{"onScanBPMError", c.payload}}));
    EXPECT_TRUE(trackRows(host.library()).empty());
  }
}

TEST_F(DetectionTest, FilesWithoutTagsNeverGetAnotherFilesTempo) {
  TempDir dir;
  test::writeFile(dir / "empty.mp3", "");
  test::writeFile(dir / "text.wma", "I am only text.\n");
  // Opening a named pipe for reading blocks until a writer appears, and none ever does here. The
  // request must therefore be turned away without a blocking open, or waitIdle would not return.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  test::makeDrumTrack(dir / "aac.m4a", 120, 4, "-c:a aac");
  fs::rename(dir / "aac.m4a", dir / "aac.mp3");
  // Empty like empty.mp3, so both give the same tag text. Were the lookup to go by tags alone, the
  // 140 stored for this file would be given out for the other as well; only the path tells them
  // apart.
  test::writeFile(dir / "known.mp3", "");

  ScanHost host(&tags_, &test::buildTreeTempoModule());
  // A file whose tags could not be read was measured once (as a measurement stores it).
  library::insertDetectedTrack(
      host.library(), tags_.readTrackTags((dir / "known.mp3").string(), true) + "|b140.000000",
      (dir / "known.mp3").string(), 8);
  for (const char* name : {"empty.mp3", "text.wma", "pipe.mp3", "aac.mp3"}) {
    SCOPED_TRACE(name);
    host.fixture().clearCalls();
    const auto calls = request(host, (dir / name).string() + "|u");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "onScanBPMError") << calls[0].text;
  }
  EXPECT_EQ(trackRows(host.library()).size(), 1u) << "nothing stored under a shared identity";
  // The file measured is still found, by its exact path.
  host.fixture().clearCalls();
  EXPECT_EQ(request(host, (dir / "known.mp3").string() + "|u2"),
            (std::vector<PageCall>{{"onDetectBPM", "|b140.000000|iu2"}}));
}

TEST_F(DetectionTest, AStoredTempoIsAnsweredWithoutDecoding) {
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  const std::string path = audio("short.mp3");
  const std::string tags = tags_.readTrackTags(path, true);
  // The row is stored under another path, so the answer can only come from the tags: a copy of a
  // known track elsewhere on the disk needs no measuring.
  library::insertDetectedTrack(host.library(), tags + "|b128.500000", "/elsewhere/copy.mp3", 4);
  auto calls = request(host, path + "|5");
  EXPECT_EQ(calls, (std::vector<PageCall>{{"onDetectBPM", "|b128.500000|i5"}}));
  EXPECT_FALSE(fs::exists(host.workFile()));
  EXPECT_EQ(trackRows(host.library()).size(), 1u);

  // Without an identifier every event carries an empty i; a third item is ignored.
  host.fixture().clearCalls();
  calls = request(host, path);
  EXPECT_EQ(calls, (std::vector<PageCall>{{"onDetectBPM", "|b128.500000|i"}}));
  host.fixture().clearCalls();
  calls = request(host, path + "|6|extra");
  EXPECT_EQ(calls, (std::vector<PageCall>{{"onDetectBPM", "|b128.500000|i6"}}));
}

TEST_F(DetectionTest, AFreshRequestMeasuresAKnownTrackAndStoresNothing) {
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  const std::string path = audio("short.mp3");
  const std::string tags = tags_.readTrackTags(path, true);
  // 61 is far from the 120 the file plays, so an answer from the library could not pass for a
  // measured one.
  library::insertDetectedTrack(host.library(), tags + "|b61.000000", path, 4);
  // The third item turns the library lookup off only when it is exactly "fresh"; the comparison is
  // case-sensitive, so "Fresh" has no effect.
  EXPECT_TRUE(makeDetectionRequest(path + "|1|fresh", "/w").fresh);
  EXPECT_FALSE(makeDetectionRequest(path + "|1|Fresh", "/w").fresh);

  const auto calls = request(host, path + "|9|fresh");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(closingCount(calls), 1);
  ASSERT_EQ(calls.back().function, "onDetectBPM");
  EXPECT_FALSE(percents(calls).empty()) << "the file was decoded and measured";
  EXPECT_NEAR(std::stod(core::parseFieldRecord(calls.back().text)['b']), 120.0, 120.0 * 0.04);
  // The stored tempo is untouched and no second row was made.
  const auto rows = trackRows(host.library());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bpm, "61.0");
}

TEST_F(DetectionTest, WithoutATempoModuleMeasuringFailsAndStoredTemposAreAnswered) {
  ScanHost host(&tags_, nullptr);
  auto calls = request(host, audio("drums120.mp3") + "|n1");
  // The missing module is noticed before the decode: there is one event, no progress and no work
  // file. A stored tempo is looked up earlier still, which is why the second request succeeds.
  EXPECT_EQ(calls, (std::vector<PageCall>{{"onScanBPMError", "|in1|rBPMDetect"}}));
  EXPECT_FALSE(fs::exists(host.workFile()));

  library::insertDetectedTrack(host.library(),
                               tags_.readTrackTags(audio("short.mp3"), true) + "|b90.000000",
                               audio("short.mp3"), 4);
  host.fixture().clearCalls();
  calls = request(host, audio("short.mp3") + "|n2");
  EXPECT_EQ(calls, (std::vector<PageCall>{{"onDetectBPM", "|b90.000000|in2"}}));
}

TEST_F(DetectionTest, AFileOfAnotherTypeGivesNoEventAndDoesNotBlockTheNext) {
  TempDir dir;
  // Matroska is no format the program reads, whatever audio it holds.
  test::makeDrumTrack(dir / "song.mka", 120, 3, "-c:a libvorbis");
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  library::insertDetectedTrack(host.library(),
                               tags_.readTrackTags(audio("short.mp3"), true) + "|b77.000000",
                               audio("short.mp3"), 4);
  EXPECT_EQ(host.invoke("getBPM " + (dir / "song.mka").string() + "|o1"), "");
  // If the unsupported file held its place in the queue, this request would never be answered; if
  // it sent an event, the list below would have more than one entry.
  const auto calls = request(host, audio("short.mp3") + "|o2");
  EXPECT_EQ(calls, (std::vector<PageCall>{{"onDetectBPM", "|b77.000000|io2"}}));
}

TEST_F(DetectionTest, ASecondRequestWaitsForTheRunUnderWay) {
  ScanHost host(&tags_, &test::buildTreeTempoModule());
  // The tempo of the second file is already known and could be answered at once. That it still
  // comes after the last event of the first run shows the waiting.
  library::insertDetectedTrack(host.library(),
                               tags_.readTrackTags(audio("other.mp3"), true) + "|b140.000000",
                               audio("other.mp3"), 7);
  bool asked = false;
  host.fixture().onPageCall([&](const PageCall& call) {
    // From inside the first run's progress, as an impatient page would.
    if (call.function == "onPercentDone" && !asked) {
      asked = true;
      host.invoke("getBPM " + audio("other.mp3") + "|q2");
    }
  });
  const auto calls = request(host, audio("short.mp3") + "|q1");
  ASSERT_TRUE(asked);
  std::vector<std::string> order;
  for (const PageCall& call : calls) order.push_back(core::parseFieldRecord(call.text)['i']);
  ASSERT_FALSE(order.empty());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()))
      << "every q1 event comes before every q2 event";
  EXPECT_EQ(closingCount(calls), 2);
  EXPECT_EQ(calls.back(), (PageCall{"onDetectBPM", "|b140.000000|iq2"}));
  const auto firstEnd = std::find_if(calls.begin(), calls.end(), isClosing);
  EXPECT_EQ(firstEnd->function, "onDetectBPM");
  EXPECT_EQ(core::parseFieldRecord(firstEnd->text)['i'], "q1");
  EXPECT_EQ(trackRows(host.library()).size(), 2u);
}

// ---- the run against a scripted processor ----

class ScriptedProcessor final : public AudioProcessor {
 public:
  enum class Ending { tempo, noTempo, failed, cancelled, nothing };

  // The processor reports through this pointer without owning it, and analyseFile uses it
  // unchecked, so it must be set before a file is analysed and stay valid until that call is over.
  void setNotifier(DetectionNotifier* notifier) override { notifier_ = notifier; }
  void analyseFile(const char* wavPath) override {
    ++analyses;
    lastWav = wavPath;
    // Everything is reported before analyseFile returns: progress 0, 25, 50, 75 and 100, then the
    // chosen ending. With Ending::nothing the call returns with no ending reported, and the run
    // has to supply one.
    for (int percent = 0; percent <= 100; percent += 25) notifier_->analysisProgress(0, percent);
    switch (ending) {
      case Ending::tempo: notifier_->tempoFound(bpm); break;
      case Ending::noTempo: notifier_->noTempo(0); break;
      case Ending::failed: notifier_->analysisFailed(0, 7); break;
      case Ending::cancelled: notifier_->analysisCancelled(0); break;
      case Ending::nothing: break;
    }
    // These reports come after the ending, with a second tempo of 1.0 among them. The run has to
    // ignore them: neither a further event nor another row may come of them.
    if (lateNotifications) {
      notifier_->analysisProgress(0, 100);
      notifier_->tempoFound(1.0f);
    }
  }
  void endRun() override { calls += "end;"; }
  void concludeRun(std::int32_t percent) override {
    calls += "conclude" + std::to_string(percent) + ";";
  }
  void getPlayLength(double* seconds) override {
    calls += "length;";
    *seconds = playLength;
  }

  Ending ending = Ending::tempo;
  float bpm = 123.25f;
  double playLength = 0.0;
  bool lateNotifications = false;
  int analyses = 0;
  std::string lastWav;
  std::string calls;

 private:
  DetectionNotifier* notifier_ = nullptr;
};

TEST_F(DetectionTest, EachEndingOfTheMeasurement) {
  struct Case {
    ScriptedProcessor::Ending ending;
    PageCall closing;
    std::size_t rows;
  };
  using Ending = ScriptedProcessor::Ending;
  // No tempo is a result and not an error: the page gets 0, but no row is stored. A processor that
  // reports no ending counts as failed. The cancelled ending comes from the processor and has
  // BPMDetect as its reason, unlike a page's cancel during the decode.
  const std::vector<Case> cases = {
      {Ending::tempo, {"onDetectBPM", "|b123.250000|is"}, 1},
      {Ending::noTempo, {"onDetectBPM", "|b0.000000|is"}, 0},
      {Ending::failed, {"onScanBPMError", "|is|rBPMDetect"}, 0},
      {Ending::cancelled, {"onScanBPMCancelled", "|is|rBPMDetect"}, 0},
      {Ending::nothing, {"onScanBPMError", "|is|rBPMDetect"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closing.function + c.closing.text);
    for (bool late : {false, true}) {
      if (late && c.ending == Ending::nothing) continue;  // a late report would be its only one
      ScriptedProcessor processor;
      processor.ending = c.ending;
      processor.lateNotifications = late;
      ScanHost host(&tags_, processor);
      const auto calls = request(host, audio("short.mp3") + "|s");
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), c.closing) << "nothing after the final event";
      EXPECT_EQ(closingCount(calls), 1);
      EXPECT_EQ(percents(calls).back(), 100.0);
      EXPECT_EQ(trackRows(host.library()).size(), c.rows);
      // The same three calls follow whatever the ending: the length is asked for first, then the
      // run is concluded at 100 and ended.
      EXPECT_EQ(processor.calls, "length;conclude100;end;");
      EXPECT_EQ(processor.lastWav, host.workFile());
    }
  }
}

TEST_F(DetectionTest, NoTempoStoresNothingSoTheNextRequestMeasuresAgain) {
  ScriptedProcessor processor;
  processor.ending = ScriptedProcessor::Ending::noTempo;
  ScanHost host(&tags_, processor);
  request(host, audio("short.mp3") + "|1");
  host.fixture().clearCalls();
  const auto calls = request(host, audio("short.mp3") + "|2");
  EXPECT_EQ(calls.back(), (PageCall{"onDetectBPM", "|b0.000000|i2"}));
  // Two analyses for two requests: the tempo of 0 was not kept as an answer.
  EXPECT_EQ(processor.analyses, 2);
}

TEST_F(DetectionTest, TheStoredPlayLengthIsThatOfTheMeasuredFile) {
  ScriptedProcessor processor;
  ScanHost host(&tags_, processor);
  processor.playLength = 4.4;
  request(host, audio("short.mp3") + "|1");
  // The length changes between the two runs, so a value kept from the first would show up as 4 in
  // the second row. By the rounding of keptPlayLength, 4.4 is stored as 4 and 6.5 as 7.
  processor.playLength = 6.5;
  processor.bpm = 99.5f;
  request(host, audio("other.mp3") + "|2");
  const auto rows = trackRows(host.library());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, audio("short.mp3"));
  EXPECT_EQ(rows[0].playLength, "4");
  EXPECT_EQ(rows[1].path, audio("other.mp3"));
  EXPECT_EQ(rows[1].playLength, "7");
  EXPECT_EQ(rows[1].detection, "1");
}

// A library that can neither answer nor keep the tempo: the file is measured and the page still
// gets the tempo.
TEST_F(DetectionTest, ALibraryThatFailsStillAnswersTheMeasuredTempo) {
  ScriptedProcessor processor;
  ScanHost host(&tags_, processor);
  // Renaming the table makes both the lookup before the measurement and the insert after it fail,
  // as each needs a table named tracks.
  host.library().execute("ALTER TABLE tracks RENAME TO gone");
  const auto calls = request(host, audio("short.mp3") + "|k");
  EXPECT_EQ(closingCount(calls), 1);
  EXPECT_EQ(calls.back(), (PageCall{"onDetectBPM", "|b123.250000|ik"}));
  EXPECT_EQ(processor.analyses, 1);
}

TEST_F(DetectionTest, APathThatIsNotUtf8IsMeasuredAndStoredByteForByte) {
  TempDir dir;
  // The byte 0xE9 followed by a colon is not valid UTF-8. The escape ends at the colon, as that is
  // no hexadecimal digit; a letter from a to f there would be read as part of it.
  const std::string path = (dir / "caf\xE9: une chanson.mp3").string();  // Latin-1, with a colon
  fs::copy_file(audio("short.mp3"), path);
  ScriptedProcessor processor;
  ScanHost host(&tags_, processor);
  const auto calls = request(host, path + "|l");
  EXPECT_EQ(calls.back(), (PageCall{"onDetectBPM", "|b123.250000|il"}));
  const auto rows = trackRows(host.library());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, path);
}

TEST_F(DetectionTest, CancelDuringTheMeasurementIsNotACancel) {
  ScriptedProcessor processor;
  ScanHost host(&tags_, processor);
  host.fixture().onPageCall([&](const PageCall& call) {
    if (call.function != "onPercentDone") return;
    // Above 50 the decode is surely over, as 50 itself can still be its last report. The cancel is
    // sent with each such event, and the run must still deliver and store its tempo.
    if (std::stod(core::parseFieldRecord(call.text)['p']) > 50.0) host.invoke("cancelScan");
  });
  const auto calls = request(host, audio("short.mp3") + "|m");
  EXPECT_EQ(calls.back(), (PageCall{"onDetectBPM", "|b123.250000|im"}));
  EXPECT_EQ(closingCount(calls), 1);
  EXPECT_EQ(trackRows(host.library()).size(), 1u);
}

TEST_F(DetectionTest, ACancelBeforeTheRunStartsIsHonoured) {
  ScriptedProcessor processor;
  ScanHost host(&tags_, processor);
  // Both commands run before the run's start message is handled.
  host.fixture().host().window().run([&] {
    // Nothing of the run has happened yet when the cancel arrives: the run finds it at its start
    // and closes with the decode's reason, with no progress and no analysis.
    host.invoke("getBPM " + audio("short.mp3") + "|c");
    host.invoke("cancelScan");
  });
  host.waitIdle();
  EXPECT_EQ(host.calls(), (std::vector<PageCall>{{"onScanBPMCancelled", "|ic|rDecodeMP3"}}));
  EXPECT_EQ(processor.analyses, 0);
  EXPECT_FALSE(host.commands().cancelRequested());
}

}  // namespace
}  // namespace pulsewright::scan
