// Keeping a measurement's confidence: what the module reports is stored with the track's path,
// checked like any outside input; a module without the report (or giving none) keeps nothing.

#include "scan/tempo_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library/schema.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

// Does nothing, because fakeReport ignores the processor it is given. It exists only to satisfy
// the parameter of keepTempoReport.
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
// 1 means that the report was filled in, and 0 that there is none.
std::int32_t answer = 1;
std::uint32_t askedSize = 0;

std::int32_t fakeReport(AudioProcessor*, TempoReport* report) {
  // The size is saved first because the assignment below overwrites the whole struct, including
  // the size the caller set.
  askedSize = report->size;
  if (answer == 1) *report = given;
  return answer;
}

// Gives one comma-joined string per stored row, so a single comparison covers both the values and
// the number of rows.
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
  // A confidence of 7 is cut to 1.0, and one that is not a number becomes 0.0. A range is kept
  // only as a whole: low 130 above high 120 clears both ends, and so does a NaN low beside a good
  // 120. The size of 8 covers just the size field and the confidence, so 0.75 is kept and the rest
  // is stored as zeros.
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
    // The cases share one library and one path, so exactly one row each time shows that a new
    // report replaces the old one.
    EXPECT_EQ(checks(*library), (std::vector<std::string>{c.stored}));
  }
}

TEST(TempoReport, NoReportKeepsNothing) {
  test::TempDir dir;
  auto library = library::openTrackLibrary((dir / "bpm.db").string());
  IdleProcessor processor;
  keepTempoReport(*library, "/m/a.mp3", processor, nullptr);  // a module without the export
  answer = 0;                                                 // one that found no tempo
  keepTempoReport(*library, "/m/a.mp3", processor, &fakeReport);
  // The table itself must not exist: it is created only when there is a report to keep, and
  // neither call above had one.
  EXPECT_TRUE(library->query("SELECT 1 FROM sqlite_master WHERE name = 'tempo_checks'").atEnd());
}

}  // namespace
}  // namespace pulsewright::scan
