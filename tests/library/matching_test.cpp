// BPM matching: the tolerance clamp, the strict bounds, the artist switch, the row text, and the
// same selection as the plain ABS condition written with the "%f" numbers in the statement.

#include "library/matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/track_records.h"
#include "tests/library/library_test_support.h"

namespace pulsewright::library {
namespace {

using test::TempDir;

// Runs tempo matching against a real SQLite library that each test gets afresh in a temporary
// folder. A test inserts track rows, sends an argument text through readMatchRequest into
// sendMatchingTracks or runMatchingWorker, and inspects the row texts that reach its callback. The
// rows are sorted or gathered into sets before they are compared, so no test here depends on the
// order of delivery. The last test takes the plain SQL condition as its reference and compares the
// ids that both selections return.
class MatchingTest : public ::testing::Test {
 protected:
  void addRow(const char* artist, std::optional<double> bpm, const char* path = "/m/x.mp3") {
    // A null pointer is stored as SQL NULL while "" is stored as an empty text. The artist switch
    // treats the two differently, so they must not be merged here.
    const SqlValue artistValue = artist ? SqlValue(std::string_view(artist)) : SqlValue(nullptr);
    const SqlValue bpmValue = bpm ? SqlValue(*bpm) : SqlValue(nullptr);
    library->execute(
        "INSERT INTO tracks (Artist, Title, BPM, LastPath, PlayLen) VALUES (?1, 'T', ?2, ?3, 200)",
        {artistValue, bpmValue, std::string_view(path)});
  }

  // The b fields of the rows sent for these arguments, sorted.
  std::vector<std::string> matchedTempos(const std::string& arguments) {
    std::vector<std::string> tempos;
    std::atomic<bool> cancel{false};
    sendMatchingTracks(*library, readMatchRequest(arguments), cancel, [&](std::string_view row) {
      // Returning true asks for the next row; false would end the sending.
      tempos.push_back(core::parseFieldRecord(row)['b']);
      return true;
    });
    // This sorts text, not numbers, so expected lists must be in text order, with "125.000001"
    // before "130.0".
    std::sort(tempos.begin(), tempos.end());
    return tempos;
  }

  // The folder is declared before the library because members are destroyed in reverse order: the
  // database closes before its folder is removed.
  TempDir dir;
  std::unique_ptr<TrackLibrary> library = openTrackLibrary((dir / "bpm.db").string());
};

// The page may correct a tempo from inside onMatchBPM: the corrected row must neither come again
// (its new tempo puts it further along the tempo index) nor push another row out of the run.
TEST_F(MatchingTest, ATempoCorrectedWhileRowsGoOutNeitherRepeatsNorSkipsARow) {
  // The tempos run from 100.0 to 103.9, so a target of 102 with a tolerance of 5, which spans 97
  // to 107, takes in all 40 rows.
  for (int i = 0; i < 40; ++i) {
    const std::string path = "/m/" + std::to_string(i) + ".mp3";
    addRow("A", 100.0 + i * 0.1, path.c_str());
  }
  std::atomic<bool> cancel{false};
  // A multiset keeps repeats. One row sent twice and another skipped would still total 40, so the
  // distinct paths are counted as well.
  std::multiset<std::string> paths;
  sendMatchingTracks(*library, readMatchRequest("|b102|r5"), cancel, [&](std::string_view row) {
    const std::string path = core::parseFieldRecord(row)['p'];
    // The new tempo 106.5 is only 4.5 from the target, so a moved row still matches and would come
    // again if the selection followed the changing index.
    paths.insert(path);
    // Every row sent moves to the far end of the range, past every row not yet sent.
    updateTrackBPM(*library, "|p" + path + "|b106.5");
    return true;
  });
  EXPECT_EQ(paths.size(), 40u);
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 40u) << "a row came twice";
}

TEST(MatchRequestTest, ToleranceIsClampedAndNumbersReadAsTheirSixDecimalText) {
  // Each row gives the argument text and the values read from it. A tolerance below 2 is raised to
  // 2 and one above 100 lowered to 100. "12abc" counts as its leading 12, 128.1234567 is rounded
  // to 128.123457, and inf or nan reads as 0. For the artist switch a single space is already a
  // value, but an empty field is not.
  const struct {
    const char* arguments;
    double target;
    double tolerance;
    bool emptyArtist;
  } cases[] = {
      {"", 0.0, 2.0, false},
      {"|r0", 0.0, 2.0, false},
      {"|r1.5", 0.0, 2.0, false},
      {"|r2", 0.0, 2.0, false},
      {"|r-50", 0.0, 2.0, false},
      {"|rabc", 0.0, 2.0, false},
      {"|r5", 0.0, 5.0, false},
      {"|r100", 0.0, 100.0, false},
      {"|r250", 0.0, 100.0, false},
      {"|r1e9", 0.0, 100.0, false},
      {"|r2.0000004", 0.0, 2.0, false},
      {"|b130|r5", 130.0, 5.0, false},
      {"|b12abc|r5", 12.0, 5.0, false},
      {"|b128.1234567", 128.123457, 2.0, false},
      {"|binf|rnan", 0.0, 2.0, false},
      {"|b130|a1", 130.0, 2.0, true},
      {"|b130|a ", 130.0, 2.0, true},
      {"|b130|a", 130.0, 2.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const MatchRequest request = readMatchRequest(c.arguments);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.tolerance, c.tolerance);
    EXPECT_EQ(request.emptyArtistOnly, c.emptyArtist);
  }
  // Called directly, the clamp does no rounding to six decimals, so values just outside the limits
  // show the limits themselves.
  EXPECT_EQ(clampTolerance(1.999), 2.0);
  EXPECT_EQ(clampTolerance(100.001), 100.0);
  EXPECT_EQ(clampTolerance(37.5), 37.5);
}

TEST_F(MatchingTest, BoundsAreStrictAndTemposOfZeroOrNullNeverMatch) {
  // For 130 with tolerance 5, the tempos 125.0 and 135.0 lie exactly 5 away and drop out, while
  // 125.000001 is 4.999999 away and stays.
  for (double bpm : {125.0, 125.000001, 130.0, 134.999999, 135.0, 0.0, -130.0}) addRow("A", bpm);
  addRow("A", std::nullopt);
  EXPECT_EQ(matchedTempos("|b130|r5"),
            (std::vector<std::string>{"125.000001", "130.0", "134.999999"}));
  // Without a target: above 0 and below the tolerance.
  addRow("A", 1.5);
  // With the target at 0 the distance is the tempo itself: 1.5 is below 2, but 2.0 is not.
  addRow("A", 2.0);
  EXPECT_EQ(matchedTempos("|r2"), (std::vector<std::string>{"1.5"}));
  // An empty b reads as 0 and r1 is raised to 2, so this is the same selection as the line above.
  EXPECT_EQ(matchedTempos("|b|r1"), (std::vector<std::string>{"1.5"}));
  // The stored -130.0 is at distance 0 here and is kept out only by the rule that a tempo must be
  // above 0.
  EXPECT_EQ(matchedTempos("|b-130|r100"), std::vector<std::string>{});
  EXPECT_EQ(matchedTempos("|b300|r5"), std::vector<std::string>{});
}

TEST_F(MatchingTest, ArtistSwitchKeepsOnlyEmptyArtistsNotNullOnes) {
  addRow("Someone", 130.0);
  addRow("", 131.0);
  addRow(nullptr, 132.0);
  EXPECT_EQ(matchedTempos("|b130|r5"), (std::vector<std::string>{"130.0", "131.0", "132.0"}));
  // Any non-empty text turns the switch on; its wording does not matter.
  EXPECT_EQ(matchedTempos("|b130|r5|ayes"), (std::vector<std::string>{"131.0"}));
  // The switch's text is not SQL.
  EXPECT_EQ(matchedTempos("|b130|r5|a' OR 1=1 --"), (std::vector<std::string>{"131.0"}));
}

TEST_F(MatchingTest, RowTextHasSixFieldsInOrderWithNullsEmpty) {
  library->execute(
      "INSERT INTO tracks (id, Artist, Title, BPM, LastPath, PlayLen) VALUES "
      "(7, 'AC''DC', 'It''s', 128.0, '/m/it''s.mp3', 215), (8, NULL, NULL, 129.5, NULL, NULL)");
  std::vector<std::string> rows;
  std::atomic<bool> cancel{false};
  sendMatchingTracks(*library, readMatchRequest("|b128|r5"), cancel, [&](std::string_view row) {
    rows.emplace_back(row);
    return true;
  });
  // 'A' sorts before '|', so the row with an artist comes before the row whose artist field is
  // empty.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"|aAC'DC|tIt's|b128.0|i7|p/m/it's.mp3|l215",
                                            "|a|t|b129.5|i8|p|l"}));
}

TEST_F(MatchingTest, CancelIsLookedAtBeforeEachRowAndAFailedDeliveryStops) {
  for (int i = 0; i < 5; ++i) addRow("A", 130.0);
  std::atomic<bool> cancel{false};
  int sent = 0;
  sendMatchingTracks(*library, readMatchRequest("|b130"), cancel, [&](std::string_view) {
    // The flag is raised while the second row is being delivered. That row still counts, and the
    // check before the third ends the run.
    if (++sent == 2) cancel = true;
    return true;
  });
  EXPECT_EQ(sent, 2);
  sent = 0;
  // The flag is still set from the first run and would stop the second before its first row.
  cancel = false;
  sendMatchingTracks(*library, readMatchRequest("|b130"), cancel, [&](std::string_view) {
    ++sent;
    return false;
  });
  EXPECT_EQ(sent, 1);
}

TEST_F(MatchingTest, WorkerClearsTheFlagAndAlwaysEnds) {
  addRow("A", 130.0);
  // The flag starts raised, as an earlier cancelled run would leave it. Unless the worker clears
  // it first, no row would come.
  std::atomic<bool> cancel{true};
  std::vector<std::string> events;
  const RowSink row = [&](std::string_view text) {
    events.emplace_back(text);
    return true;
  };
  const EndSink end = [&] { events.emplace_back("end"); };
  runMatchingWorker(*library, "|b130", cancel, row, end);
  EXPECT_FALSE(cancel);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "end");
  events.clear();
  // Without the table the selection fails, yet the end callback must still come, once and with no
  // row before it.
  library->execute("DROP TABLE tracks");
  runMatchingWorker(*library, "|b130", cancel, row, end);
  EXPECT_EQ(events, (std::vector<std::string>{"end"}));
}

// The index-friendly selection returns exactly the rows of "BPM > 0 AND ABS(BPM - t) < r" with t
// and r written as "%f" text, over tempos placed on and around the boundaries.
TEST_F(MatchingTest, SelectsExactlyWhatThePlainConditionSelects) {
  // A fixed seed repeats the same tempos on each run, so a mismatch can be reproduced.
  std::mt19937 random(12345);
  // The range starts below 0 so that the condition BPM > 0 has rows to reject.
  std::uniform_real_distribution<double> spread(-5.0, 250.0);
  std::vector<double> targets = {0.0, 1.0, 60.0, 100.1, 128.123457, 130.0, 199.99, 0.3};
  std::vector<double> tolerances = {2.0, 2.5, 5.0, 7.333333, 33.3, 100.0};
  // One transaction around the inserts spares SQLite a separate commit for each of the several
  // thousand rows.
  library->execute("BEGIN");
  for (int i = 0; i < 4000; ++i) addRow("A", sixDecimals(spread(random)));
  for (double t : targets) {
    for (double r : tolerances) {
      // For t = 130 and r = 5 the edges are 125 and 135. Each edge gets five rows: the edge, one
      // millionth to either side, and the nearest double to either side, where rounding in the
      // subtraction decides the outcome.
      for (double edge : {t - r, t + r}) {
        for (double nudge : {-1e-6, 0.0, 1e-6}) addRow("A", edge + nudge);
        addRow("A", std::nextafter(edge, 1e9));
        addRow("A", std::nextafter(edge, -1e9));
      }
    }
  }
  library->execute("COMMIT");
  for (double t : targets) {
    for (double r : tolerances) {
      const std::string arguments = "|b" + core::formatF(t) + "|r" + core::formatF(r);
      SCOPED_TRACE(arguments);
      std::multiset<std::string> plain;
      LibraryQuery cursor = library->query("SELECT id FROM tracks WHERE BPM > 0 AND ABS(BPM - " +
                                           core::formatF(t) + ") < " + core::formatF(r));
      while (!cursor.atEnd()) {
        plain.insert(cursor.textOrEmpty(0));
        cursor.next();
      }
      std::multiset<std::string> matched;
      std::atomic<bool> cancel{false};
      sendMatchingTracks(*library, readMatchRequest(arguments), cancel, [&](std::string_view row) {
        matched.insert(core::parseFieldRecord(row)['i']);
        return true;
      });
      // Two empty results would also be equal and prove nothing, so the reference must have found
      // rows.
      EXPECT_FALSE(plain.empty());
      EXPECT_EQ(matched, plain);
    }
  }
}

}  // namespace
}  // namespace pulsewright::library
