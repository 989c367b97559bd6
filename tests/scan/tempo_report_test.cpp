// Keeping a measurement's confidence: what the module reports is stored with the track's path,
// checked like any outside input; a module without the report (or giving none) keeps nothing.

#include "scan/tempo_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library/schema.h"
#include "library/tempo_checks.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

class IdleProcessor final : public AudioProcessor {
 public:
  void setNotifier(DetectionNotifier*) override {}
  void analyseFile(const char*) override {}
  void endRun() override {}
  void concludeRun(std::int32_t) override {}
  void getPlayLength(double* seconds) override { *seconds = 0.0; }
  virtual ~IdleProcessor() = default;
};

// What the fake module's GetTempoReport gives: a report and its answer.
TempoReport given;
// A value of 1 makes fakeReport fill the report; with any other it leaves the caller's struct
// alone and just returns the value. The tests share it, so each sets it before fakeReport is
// called.
std::int32_t answer = 1;
std::uint32_t askedSize = 0;

std::int32_t fakeReport(AudioProcessor*, TempoReport* report) {
  // Read before the copy below, which overwrites the size the caller set.
  askedSize = report->size;
  if (answer == 1) *report = given;
  return answer;
}

// Joins the six columns of each row with commas, in the order of the query, so that a case can
// state its whole expected row as one string.
std::vector<std::string> checks(library::TrackLibrary& library) {
  std::vector<std::string> rows;
  for (auto q = library.query(
           "SELECT Path, Confidence, NeedsCheck, Unsteady, LowBPM, HighBPM FROM tempo_checks");
       !q.atEnd(); q.next()) {
    std::string row;
    for (int c = 0; c < 6; ++c) row += (c ? "," : "") + q.textOrEmpty(c);
    rows.push_back(row);
  }
  return rows;
}

TEST(TempoReport, KeepsWhatTheModuleReportsCheckedLikeOutsideInput) {
  test::TempDir dir;
  auto library = library::openTrackLibrary((dir / "bpm.db").string());
  IdleProcessor processor;
  struct Case {
    const char* name;
    TempoReport report;
    const char* stored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Confidence 7.0 is held to 1.0, and a confidence that is no number becomes 0.0. Both ends of
  // the tempo range become 0.0 if low is above high, as with 130 and 120, or if low is no number.
  // The report of 8 bytes ends after the size and the confidence, so its confidence is still kept.
  const Case cases[] = {
      {"doubtful",
       {sizeof(TempoReport), 0.25f, kTempoNeedsCheck, 178.0f, 179.0f},
       "/m/a.mp3,0.25,1,0,178.0,179.0"},
      {"unsteady",
       {sizeof(TempoReport), 0.5f, kTempoUnsteady, 118.0f, 126.0f},
       "/m/a.mp3,0.5,0,1,118.0,126.0"},
      {"out of range", {sizeof(TempoReport), 7.0f, 0, 130.0f, 120.0f}, "/m/a.mp3,1.0,0,0,0.0,0.0"},
      {"not numbers", {sizeof(TempoReport), nan, 0, nan, 120.0f}, "/m/a.mp3,0.0,0,0,0.0,0.0"},
      {"an older, shorter report", {8, 0.75f, 0, 0.0f, 0.0f}, "/m/a.mp3,0.75,0,0,0.0,0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    given = c.report;
    answer = 1;
    keepTempoReport(*library, "/m/a.mp3", processor, &fakeReport);
    EXPECT_EQ(askedSize, sizeof(TempoReport));
    // The cases share one path in one library, so a single row here also shows that a new report
    // replaces the old one.
    EXPECT_EQ(checks(*library), (std::vector<std::string>{c.stored}));
  }
}

TEST(TempoReport, KeepsTheBeatsAModuleReportsAndNoneFromAnOlderOne) {
  const float rising[] = {0.5f, 1.01f, 1.49f, 2.0f};
  const float falling[] = {0.5f, 1.0f, 0.9f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::uint32_t size;
    std::int32_t flags;
    float firstBeat;
    float period;
    const float* beats;
    std::int32_t count;
    const char* stored;  // trackBeats' reply
  };
  // Beat times come back in whole milliseconds, so 1.01 s becomes 1010, and just for an unsteady
  // track; a steady one is described by its first beat and period. One bad value discards first
  // beat, period and list together. The count of 1 << 30 goes with an array of four, so it has to
  // be refused before the beats are read.
  const Case cases[] = {
      {"steady: the line, no beat list", sizeof(TempoReport), 0, 0.25f, 0.5f, rising, 4,
       "|f0.250000|q0.500000|t"},
      {"unsteady: every beat", sizeof(TempoReport), kTempoUnsteady, 0.5f, 0.5f, rising, 4,
       "|f0.500000|q0.500000|t500,1010,1490,2000"},
      {"beats that go back", sizeof(TempoReport), kTempoUnsteady, 0.5f, 0.5f, falling, 3, ""},
      {"a first beat that is no number", sizeof(TempoReport), 0, nan, 0.5f, nullptr, 0, ""},
      {"a negative period", sizeof(TempoReport), 0, 0.1f, -0.5f, nullptr, 0, ""},
      {"a count beyond any track", sizeof(TempoReport), kTempoUnsteady, 0.5f, 0.0f, rising, 1 << 30,
       ""},
      {"an older report without beats", tempo_api::kTempoReportSizeWithoutBeats, 0, 0.25f, 0.5f,
       rising, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for each case, so the beats found cannot come from an earlier one.
    test::TempDir dir;
    auto library = library::openTrackLibrary((dir / "bpm.db").string());
    IdleProcessor processor;
    given = TempoReport{};
    // The size decides what counts: the older report has its beat fields filled in below, yet they
    // lie beyond its size and must be ignored.
    given.size = c.size;
    given.flags = c.flags;
    given.firstBeat = c.firstBeat;
    given.beatPeriod = c.period;
    given.beats = c.beats;
    given.beatCount = c.count;
    answer = 1;
    keepTempoReport(*library, "/m/a.mp3", processor, &fakeReport);
    EXPECT_EQ(library::trackBeats(*library, "|p/m/a.mp3"), c.stored);
    EXPECT_EQ(checks(*library).size(), 1u);  // the confidence is kept either way
  }
}

TEST(TempoReport, NoReportKeepsNothing) {
  test::TempDir dir;
  auto library = library::openTrackLibrary((dir / "bpm.db").string());
  IdleProcessor processor;
  keepTempoReport(*library, "/m/a.mp3", processor, nullptr);  // a module without the export
  answer = 0;                                                 // one that found no tempo
  keepTempoReport(*library, "/m/a.mp3", processor, &fakeReport);
  // The table itself must be missing, not just empty: opening the library does not make it, and
  // neither may a call that has nothing to keep.
  EXPECT_TRUE(library->query("SELECT 1 FROM sqlite_master WHERE name = 'tempo_checks'").atEnd());
}

}  // namespace
}  // namespace pulsewright::scan
