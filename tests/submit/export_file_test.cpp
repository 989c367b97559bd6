// The export file: its exact bytes, its selection, cancellation and its length.

#include "submit/export_file.h"

#include <gtest/gtest.h>
#include <set>
#include "library/track_records.h"

#include <atomic>
#include <filesystem>

#include "platform/utf8_path.h"
#include "tests/submit/submit_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::submit {
namespace {

using test::insertPlaylist;
using test::insertTrack;
using test::readFile;
using test::TrackRow;

// Both the plain-row case and the library case compare with this line, so the two routes must give
// the same bytes. The NULL album leaves a bare "|A".
constexpr char kExampleTrackLine[] =
    "|TT|I7|aRed:Blue|tMorning Run|A|y2004|gPop|d1|b128.5|l215\r\n";
constexpr char kExamplePlaylistLine[] = "|TP|i3|nWarm up|g|dEasy start|t1200|o7,9,12\r\n";

TEST(ExportLine, WritesTheExampleRowsFromPlainRows) {
  std::atomic<bool> cancel{false};
  // exportLine pairs columns with letters by position, so these nine values must stand in the
  // order of kTrackLetters. A nullopt stands for SQL NULL.
  const RowTexts track = {"7",   "  Red|Blue ", "Morning Run", std::nullopt, "2004",
                          "Pop", "1",           "128.5",       "215"};
  const RowTexts playlist = {"3", "Warm up", "", "Easy start", "1200", "7,9,12"};
  EXPECT_EQ(exportLine(kTrackTag, kTrackLetters, track, cancel), kExampleTrackLine);
  EXPECT_EQ(exportLine(kPlaylistTag, kPlaylistLetters, playlist, cancel), kExamplePlaylistLine);
}

TEST(ExportValue, TrimsAndReplacesSeparatorsOnly) {
  struct Case {
    std::optional<std::string> column;
    std::string value;
  };
  // Whitespace goes only at the two ends, and "|" becomes ":" wherever it stands. Bytes that are
  // not valid UTF-8, such as \xe9\xff, pass through.
  const Case cases[] = {
      {std::nullopt, ""},
      {"   ", ""},
      {" \t\n\v\f\rx\r\n\t ", "x"},
      {"A|B|C", "A:B:C"},
      {"|", ":"},
      {"a\tb", "a\tb"},
      {"quote ' \" , : \xe9\xff", "quote ' \" , : \xe9\xff"},
      {"line\nbreak", "line\nbreak"},  // made CR LF when the line is written, not here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column.value_or("(NULL)"));
    EXPECT_EQ(exportValue(c.column ? std::optional<std::string_view>(*c.column) : std::nullopt),
              c.value);
  }
}

TEST(ExportLine, EveryLineFeedBecomesCrLfAndCarriageReturnsStay) {
  std::atomic<bool> cancel{false};
  // Trimming comes before the line feeds are converted, so "\n7,8\n" gives "7,8". A CR before a
  // line feed is not taken into account: "c\r\nd" becomes "c\r\r\nd".
  const RowTexts playlist = {"1", "a\nb", "c\r\nd", "e\rf", "0", "\n7,8\n"};
  EXPECT_EQ(exportLine(kPlaylistTag, kPlaylistLetters, playlist, cancel),
            "|TP|i1|na\r\nb|gc\r\r\nd|de\rf|t0|o7,8\r\n");
}

TEST(ExportLine, CancelledLineIsTheTagAlone) {
  std::atomic<bool> cancel{true};
  // All nine columns have text, so the bare tag comes from the flag and not from empty values.
  EXPECT_EQ(exportLine(kTrackTag, kTrackLetters, RowTexts(9, "x"), cancel), "|TT\r\n");
}

class ExportFileTest : public ::testing::Test {
 protected:
  // Declared first because library and path are built from it; it is also destroyed last, after
  // the library has been closed.
  test::TempDir dir;
  std::unique_ptr<library::TrackLibrary> library = test::openTestLibrary(dir.path());
  std::string path = (dir.path() / "ID.txt").string();
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> lineCalls;

  // Reads path at the time of the call, so a test can point it elsewhere first.
  ExportResult write() {
    return writeSubmissionFile(*library, path, cancel,
                               [this](std::uint64_t lines) { lineCalls.push_back(lines); });
  }
};

TEST_F(ExportFileTest, WritesTheExampleRowsFromTheLibrary) {
  library->execute(
      "INSERT INTO tracks (id,Artist,Title,Album,Year,Genre,Detection,BPM,Submitted,PlayLen) "
      "VALUES (7,'  Red|Blue ','Morning Run',NULL,'2004','Pop',1,128.5,0,215)");
  library->execute(
      "INSERT INTO playlists (id,Name,Genre,Description,PlayLen,TracksOrder,Submitted) "
      "VALUES (3,'Warm up','','Easy start',1200,'7,9,12',0)");
  const ExportResult result = write();
  const std::string expected = std::string(kExampleTrackLine) + kExamplePlaylistLine;
  EXPECT_EQ(readFile(path), expected);
  EXPECT_EQ(result.length, expected.size());
  EXPECT_EQ(result.length, std::filesystem::file_size(path));
  EXPECT_EQ(result.lines, 2u);
  EXPECT_EQ(lineCalls, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_EQ(result.tracks.size(), 1u);
  // The result keeps the untrimmed text with its "|", while the file has "Red:Blue". NULL also
  // stays distinct from an empty string here.
  EXPECT_EQ(result.tracks[0][1], "  Red|Blue ");  // as the library returned it
  EXPECT_EQ(result.tracks[0][3], std::nullopt);
  ASSERT_EQ(result.playlists.size(), 1u);
  EXPECT_EQ(result.playlists[0][0], "3");
}

// The page may correct a tempo from inside onSubmitProgress: the corrected row stays unsent with
// a new tempo, which must not bring it into the file a second time, nor leave another row out.
TEST_F(ExportFileTest, ATempoCorrectedWhileTheFileIsWrittenIsWrittenOnce) {
  for (int i = 0; i < 30; ++i) {
    library->execute("INSERT INTO tracks (Title, BPM, Submitted, LastPath) VALUES (?1, ?2, 0, ?3)",
                     {std::string_view("t" + std::to_string(i)), 100.0 + i,
                      std::string_view("/m/" + std::to_string(i) + ".mp3")});
  }
  int corrected = 0;
  // The rows start at tempos 100 to 129. Call number n moves track n - 1 to 500, so after 30 lines
  // the whole table has been changed under the writer.
  const ExportResult result = writeSubmissionFile(*library, path, cancel, [&](std::uint64_t) {
    // Each line written moves one row past all others in tempo.
    library::updateTrackBPM(*library, "|p/m/" + std::to_string(corrected++) + ".mp3|b500");
  });
  // Thirty rows with thirty different titles mean that no row is doubled and none is missing;
  // either count alone would not show both.
  std::multiset<std::string> titles;
  for (const RowTexts& row : result.tracks) titles.insert(*row[2]);
  EXPECT_EQ(result.tracks.size(), 30u);
  EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), 30u)
      << "a row was written twice";
  EXPECT_EQ(result.lines, 30u);
}

TEST_F(ExportFileTest, SelectsUnsentTracksWithATempoAndUnsentPlaylists) {
  insertTrack(*library, {.title = "no tempo", .bpm = 0});
  insertTrack(*library, {.title = "negative", .bpm = -5});
  insertTrack(*library, {.title = "sent", .bpm = 100, .submitted = 1});
  // The whole-number tempo 120 is written as "120.0". Zero and negative tempos are left out, as
  // are rows already marked submitted.
  const long long whole = insertTrack(*library, {.title = "whole", .bpm = 120, .playLen = 3});
  insertPlaylist(*library, "sent", "", "", 0, "", 1);
  const long long unsent = insertPlaylist(*library, "unsent", "", "", 10, "1");
  const ExportResult result = write();
  EXPECT_EQ(readFile(path), "|TT|I" + std::to_string(whole) +
                                "|a|twhole|A|y|g|d1|b120.0|l3\r\n|TP|i" + std::to_string(unsent) +
                                "|nunsent|g|d|t10|o1\r\n");
  EXPECT_EQ(result.tracks.size(), 1u);
  EXPECT_EQ(result.playlists.size(), 1u);
}

TEST_F(ExportFileTest, OnlyAPlaylistGivesOneLine) {
  insertTrack(*library, {.bpm = 0});
  insertPlaylist(*library, "p", "g", "d", 1, "");
  write();
  const std::string file = readFile(path);
  EXPECT_EQ(file.rfind("|TP|i", 0), 0u);
  // The first CR LF is also the last two bytes, so the file has exactly one line. The track
  // without a tempo does not even leave a bare tag.
  EXPECT_EQ(file.find("\r\n"), file.size() - 2);
}

TEST_F(ExportFileTest, NullGenreAndMultiLineDescription) {
  library->execute(
      "INSERT INTO tracks (id,Artist,Title,Album,Year,Genre,Detection,BPM,Submitted,PlayLen) "
      "VALUES (1,'a','t','A','y',NULL,2,90.25,0,NULL)");
  insertPlaylist(*library, "n", "g", "first\nsecond", 5, "1");
  const ExportResult result = write();
  // A NULL PlayLen leaves a bare "l", and 90.25 keeps both decimals. The line feed inside the
  // description splits the record over two lines of text.
  EXPECT_EQ(readFile(path),
            "|TT|I1|aa|tt|AA|yy|g|d2|b90.25|l\r\n|TP|i1|nn|gg|dfirst\r\nsecond|t5|o1\r\n");
  // The length must count the CR added inside the description too, so it is taken from the bytes
  // written and not from the column texts.
  EXPECT_EQ(result.length, std::filesystem::file_size(path));
}

TEST_F(ExportFileTest, CancelMakesEveryLaterLineItsTagAlone) {
  for (int i = 0; i < 3; ++i) insertTrack(*library, {.title = "t"});
  for (int i = 0; i < 2; ++i) insertPlaylist(*library, "p", "", "", 0, "");
  const ExportResult result =
      writeSubmissionFile(*library, path, cancel, [this](std::uint64_t lines) {
        lineCalls.push_back(lines);
        // The flag is set after the first line is out and is looked at again for each later one.
        // The two tracks and two playlists that remain shrink to their tags but still count,
        // giving 5 lines.
        if (lines == 1) cancel = true;
      });
  const std::string file = readFile(path);
  EXPECT_EQ(file.substr(file.find("\r\n") + 2), "|TT\r\n|TT\r\n|TP\r\n|TP\r\n");
  EXPECT_EQ(result.lines, 5u);
  EXPECT_EQ(lineCalls, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(result.length, std::filesystem::file_size(path));
}

TEST_F(ExportFileTest, ReplacesAnEarlierFile) {
  // Longer than the new content, so bytes left over from the old file would show up in the
  // comparison.
  test::writeFile(path, std::string(5000, 'x'));
  insertPlaylist(*library, "p", "", "", 0, "");
  const ExportResult result = write();
  EXPECT_EQ(readFile(path), "|TP|i1|np|g|d|t0|o\r\n");
  EXPECT_EQ(result.length, std::filesystem::file_size(path));
}

TEST_F(ExportFileTest, EmptySelectionsGiveAnEmptyFile) {
  const ExportResult result = write();
  // With nothing to send the file is still created, and the callback is never called.
  EXPECT_EQ(result.length, 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(lineCalls.empty());
}

TEST_F(ExportFileTest, AFileThatCannotBeCreatedThrows) {
  // The writer does not create missing parent folders; the failed open surfaces as
  // ExportFileError.
  path = (dir.path() / "missing-folder" / "ID.txt").string();
  EXPECT_THROW(write(), ExportFileError);
}

TEST_F(ExportFileTest, WritesUnderAUnicodeName) {
  const std::u8string name =
      (dir.path() / platform::utf8Path("Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac.txt")).u8string();
  // The writer takes its path as UTF-8 in a std::string. u8string() gives those bytes on every
  // platform, where string() on Windows would go through the ANSI code page.
  path.assign(reinterpret_cast<const char*>(name.data()), name.size());
  library->execute(
      "INSERT INTO playlists (id,Name,Genre,Description,PlayLen,TracksOrder,Submitted) "
      "VALUES (3,'Warm up','','Easy start',1200,'7,9,12',0)");
  const ExportResult result = write();
  EXPECT_EQ(readFile(platform::utf8Path(path)), kExamplePlaylistLine);
  EXPECT_EQ(result.length, std::string_view(kExamplePlaylistLine).size());
}

TEST_F(ExportFileTest, ALibraryFailureThrows) {
  insertTrack(*library, {});
  // The tracks table stays usable, so the failure comes from the playlists. It reaches the caller
  // as the library's own exception, not as ExportFileError.
  library->execute("DROP TABLE playlists");
  EXPECT_THROW(write(), library::CppSQLite3Exception);
}

}  // namespace
}  // namespace pulsewright::submit
