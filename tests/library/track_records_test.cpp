// Track rows: what addTrack, updateTrackBPM and the insert after a measurement store, compared
// with what the same operations store when their values are written into the statement text
// (quotes doubled, numbers as "%f" and "%d"), and the two tempo lookups.

#include "library/track_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "core/c_format.h"
#include "core/field_record.h"
#include "core/track_identity.h"
#include "library/tempo_checks.h"
#include "library/track_listing.h"
#include "tests/library/library_test_support.h"

namespace pulsewright::library {
namespace {

using test::rowsOf;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Tag records by path; any other path reads as a file that is not audio (empty text).
class MapTagReader : public core::TagReader {
 public:
  // Filled by the tests before a call. Keys are compared byte for byte, so the path must be
  // spelled as the library will ask for it, including trailing spaces.
  std::map<std::string, std::string> records;
  // The bool is ignored. An unlisted path gives empty text rather than an error, and that text has
  // no tag identity, so such a track is stored with a NULL ID3MD5.
  std::string readTrackTags(const std::string& path, bool) const override {
    auto it = records.find(path);
    return it == records.end() ? std::string() : it->second;
  }
};

// Wraps the text in single quotes and doubles each one inside it, the SQL way of escaping: it's
// becomes 'it''s'.
std::string sqlQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The ID3MD5 value as statement text: NULL for a record without a tag identity.
std::string identityAsText(const std::string& tagRecord) {
  // NULL stands without quotes, so the column becomes a real null and not the four-letter text.
  return core::hasTagIdentity(tagRecord) ? "'" + core::trackIdentity(tagRecord) + "'" : "NULL";
}

// The statements as they look with every value written into the text.
std::string addTrackAsText(const std::string& tagRecord, const std::string& arguments) {
  // Fields are picked by one letter and case counts: 'a' is the artist and 'A' the album.
  const core::FieldRecord tags = core::parseFieldRecord(tagRecord);
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  // The prepared value is quoted without passing through sqlQuoted, because prepareTagValue
  // already doubles the quotes: AC'DC comes out as AC''DC. Quoting it again would store two
  // apostrophes.
  const auto prepared = [](const std::string& value) {
    return "'" + core::prepareTagValue(value) + "'";
  };
  // Genre is not in the column list, so it stays NULL on this route. Detection is written as 2 and
  // Submitted as 0.
  return "INSERT INTO tracks (Artist,Title,Album,Year,Detection,BPM,ID3MD5,Submitted,LastPath,PlayLen) "
         "VALUES (" +
         prepared(tags['a']) + "," + prepared(tags['t']) + "," + prepared(tags['A']) + "," +
         prepared(tags['y']) + ",2," + core::formatF(core::readDecimal(args['b'])) + "," +
         identityAsText(tagRecord) + ",0," + sqlQuoted(args['p']) + "," +
         core::formatD(core::readWhole(args['d'])) + ")";
}

std::string detectedAsText(const std::string& record, const std::string& path, int playLength) {
  const core::FieldRecord tags = core::parseFieldRecord(record);
  // Takes off the outer quotes that sqlQuoted adds, then trims what is left: a path " /m/it's.mp3"
  // followed by a tab ends as /m/it''s.mp3. Trimming before the quotes are off would find no
  // blanks at the ends.
  std::string preparedPath =
      core::trimCSpace(sqlQuoted(path).substr(1, sqlQuoted(path).size() - 2));
  // The tempo is copied bare from the record, so field b must already be a number. Submitted is
  // written as the text '0', and the tests expect to read it back as an integer.
  return "INSERT INTO tracks ( Artist,Title,Album,Year,Genre,Detection,BPM,ID3MD5,Submitted,LastPath,PlayLen )"
         " VALUES ('" +
         core::prepareTagValue(tags['a']) + "','" + core::prepareTagValue(tags['t']) + "','" +
         core::prepareTagValue(tags['A']) + "','" + core::prepareTagValue(tags['y']) + "','" +
         core::prepareTagValue(tags['g']) + "',1," + tags['b'] + "," + identityAsText(record) +
         ",'0','" + preparedPath + "'," + core::formatD(playLength) + ")";
}

// The typeof columns tell a number from the same digits stored as text. The tests index this list
// by position: 0 Artist, 5 Genre, 7 Detection, 9 BPM, 11 ID3MD5, 12 Submitted, 14 LastPath, 15
// PlayLen. A new column belongs at the end, or those indexes shift.
constexpr const char* kEveryColumn =
    "SELECT Artist, typeof(Artist), Title, Album, Year, Genre, typeof(Genre), Detection, "
    "typeof(Detection), BPM, typeof(BPM), ID3MD5, Submitted, typeof(Submitted), LastPath, PlayLen, "
    "typeof(PlayLen) FROM tracks ORDER BY id";

// Gives each test two new libraries: the functions under test write to bound, the hand-built
// statements write to spliced, and equal query results show that both routes store the same.
class TrackRecordsTest : public ::testing::Test {
 protected:
  // Declared before the two libraries, so it is destroyed after them and the databases are closed
  // by then.
  TempDir dir;
  std::unique_ptr<TrackLibrary> bound = openTrackLibrary((dir / "bound.db").string());
  std::unique_ptr<TrackLibrary> spliced = openTrackLibrary((dir / "spliced.db").string());
  MapTagReader tags;
};

// Runs each case through addTrack and through addTrackAsText, then compares the two tables whole.
// The order of the cases is the row order that the checks by index below rely on.
TEST_F(TrackRecordsTest, AddTrackStoresWhatTheTextStatementStores) {
  const struct {
    std::string tagRecord;
    std::string arguments;
  } cases[] = {
      {"|aAC'DC|tIt's|y1980|gRock|ABack in Black", "|p/m/it's.mp3|b128|d200"},
      {"|a  Blank  |t\tTab\t|y 1999 |g|A Alb \n", "|p/m/ blank .mp3 |b 12 |d200.7"},
      {"|a|t|y|g|A", "|p/m/untagged.mp3|b|dx"},
      {"", "|p/m/not audio.mp3|b1e3|d -5"},
      {"|a''|t'", "|p'|b-0|d99999999999"},
      {"|aX", "|p/m/x.mp3|b128.1234567|d"},
      {"|aY", "|p/m/y.mp3|b0|dnan"},
      {"|aZ", "|b +7.5e1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tagRecord + " / " + c.arguments);
    // The path is read with the same parser that reads the arguments, so the tag record is filed
    // under the text addTrack looks up. The last case has no p field and uses what the parser
    // gives for that.
    const std::string path = core::parseFieldRecord(c.arguments)['p'];
    tags.records[path] = c.tagRecord;
    addTrack(*bound, tags, c.arguments);
    spliced->execute(addTrackAsText(c.tagRecord, c.arguments));
  }
  const Rows stored = rowsOf(*bound, kEveryColumn);
  EXPECT_EQ(stored, rowsOf(*spliced, kEveryColumn));
  // ASSERT rather than EXPECT, since the lines below index up to row 6 and must not run on a
  // shorter result.
  ASSERT_EQ(stored.size(), 8u);
  // Spot checks of what that means.
  EXPECT_EQ(stored[0][0], "AC'DC");
  // The digest is taken over the prepared artist, title, album and year joined without separators.
  // Quotes are still doubled in it, and the genre (Rock here) has no part in it.
  EXPECT_EQ(stored[0][11], core::md5Hex("AC''DCIt''sBack in Black1980"));
  EXPECT_EQ(stored[0][14], "/m/it's.mp3");
  EXPECT_EQ(stored[1][0], "Blank");
  EXPECT_EQ(stored[1][11], core::md5Hex("BlankTabAlb1999"));
  EXPECT_EQ(stored[1][14], "/m/ blank .mp3 ");  // paths are not trimmed by addTrack
  // The tempo text "12" with a blank before it is stored as the real 12.0, and the length 200.7
  // loses its fraction and becomes the integer 200.
  EXPECT_EQ((std::vector<std::string>{stored[1][9], stored[1][10], stored[1][15], stored[1][16]}),
            (std::vector<std::string>{"12.0", "real", "200", "integer"}));
  EXPECT_EQ(stored[2][11], "<null>");  // no tag identity: found by its path, never by a digest
  EXPECT_EQ(stored[3][11], "<null>");
  EXPECT_EQ(stored[2][9], "0.0");  // an empty tempo: no tempo yet
  EXPECT_EQ((std::vector<std::string>{stored[0][5], stored[0][6]}),
            (std::vector<std::string>{"<null>", "null"}));  // Genre is not given
  EXPECT_EQ((std::vector<std::string>{stored[0][7], stored[0][8], stored[0][12], stored[0][13]}),
            (std::vector<std::string>{"2", "integer", "0", "integer"}));
  // The tempo passes through six decimals before it is stored: 128.1234567 is rounded to
  // 128.123457.
  EXPECT_EQ(stored[5][9], "128.123457");
  EXPECT_EQ(stored[6][9], "0.0");
  // A length of 99999999999 does not fit an int and is held at the largest one instead of
  // wrapping.
  EXPECT_EQ(stored[4][15], "2147483647");
}

// addTrack does not look for a row with the same path, so a second call adds a second row.
// updateTrackBPM then changes every row that has the path.
TEST_F(TrackRecordsTest, AddTrackTwiceAddsTwoRowsAndUpdateChangesBoth) {
  addTrack(*bound, tags, "|p/m/a.mp3|b100|d1");
  addTrack(*bound, tags, "|p/m/a.mp3|b101|d1");
  addTrack(*bound, tags, "|p/m/other.mp3|b102|d1");
  // Moves both columns off the values addTrack wrote. Otherwise the update's reset to 2 and 0
  // could not be seen, nor that the other track keeps its 1 and 1.
  bound->execute("UPDATE tracks SET Detection = 1, Submitted = 1");
  updateTrackBPM(*bound, "|p/m/a.mp3|b128.5");
  // A path without a row is no error and creates none.
  updateTrackBPM(*bound, "|p/m/not there.mp3|b1");
  EXPECT_EQ(rowsOf(*bound, "SELECT LastPath, BPM, Detection, Submitted FROM tracks ORDER BY id"),
            (Rows{{"/m/a.mp3", "128.5", "2", "0"},
                  {"/m/a.mp3", "128.5", "2", "0"},
                  {"/m/other.mp3", "102.0", "1", "1"}}));
}

TEST_F(TrackRecordsTest, UpdateMatchesThePathExactlyAndStoresLikeTheTextStatement) {
  // The second path differs from the first in case and the third in a trailing blank. Neither may
  // match the update below.
  const char* paths[] = {"/m/it's.mp3", "/m/IT'S.mp3", "/m/it's.mp3 "};
  for (const char* path : paths) {
    for (auto* library : {bound.get(), spliced.get()}) {
      library->execute("INSERT INTO tracks (LastPath, BPM) VALUES (?1, 1)",
                       {std::string_view(path)});
    }
  }
  // 99.9999999 has seven decimals and rounds up to 100.000000 when formatted with six, so the row
  // reads 100.0. The blank and the tab around the number are accepted.
  const std::string arguments = "|p/m/it's.mp3|b 99.9999999\t";
  updateTrackBPM(*bound, arguments);
  spliced->execute("UPDATE tracks SET BPM=" + core::formatF(core::readDecimal(" 99.9999999")) +
                   ",Detection=2,Submitted=0 WHERE LastPath=" + sqlQuoted("/m/it's.mp3"));
  const char* columns =
      "SELECT LastPath, BPM, typeof(BPM), Detection, Submitted FROM tracks ORDER BY id";
  EXPECT_EQ(rowsOf(*bound, columns), rowsOf(*spliced, columns));
  EXPECT_EQ(rowsOf(*bound, columns)[0],
            (std::vector<std::string>{"/m/it's.mp3", "100.0", "real", "2", "0"}));
  EXPECT_EQ(rowsOf(*bound, columns)[1][1], "1.0");
}

// The same comparison for insertDetectedTrack. Unlike addTrack it fills Genre, writes Detection 1
// and trims the path. A play length of -1 is stored as given.
TEST_F(TrackRecordsTest, DetectedTrackStoresWhatTheTextStatementStores) {
  const struct {
    std::string record;
    std::string path;
    int playLength;
  } cases[] = {
      {"|aAC'DC|tIt's|y1980|g Hard 'Rock' |ABack in Black|b128.000000", " /m/it's.mp3\t", 215},
      {"|a|t|y|g|A|b0.000000", "/m/silent.mp3", 0},
      {"|b90.500000", "/m/untagged.mp3", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    insertDetectedTrack(*bound, c.record, c.path, c.playLength);
    spliced->execute(detectedAsText(c.record, c.path, c.playLength));
  }
  const Rows stored = rowsOf(*bound, kEveryColumn);
  EXPECT_EQ(stored, rowsOf(*spliced, kEveryColumn));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0][5], "Hard 'Rock'");
  EXPECT_EQ(stored[0][14], "/m/it's.mp3");  // trimmed
  EXPECT_EQ((std::vector<std::string>{stored[0][7], stored[0][9], stored[0][10], stored[0][12],
                                      stored[0][13]}),
            (std::vector<std::string>{"1", "128.0", "real", "0", "integer"}));
  EXPECT_EQ(stored[0][11], core::md5Hex("AC''DCIt''sBack in Black1980"));
  // A measured row and an addTrack row are both unsent.
  addTrack(*bound, tags, "|p/m/z.mp3|b1|d1");
  // Three measured rows and the one just added make 4.
  EXPECT_EQ(bound->queryInt("SELECT count(*) FROM tracks WHERE Submitted = 0"), 4);
}

// The tempo comes back as SQLite's text for the number, so 128.000000 reads "128.0". Of two rows
// with one path the first inserted answers. A NULL tempo and an unknown path both give empty text,
// so a caller cannot tell them apart here.
TEST_F(TrackRecordsTest, TempoByPathGivesSqliteTextOfTheFirstRow) {
  insertDetectedTrack(*bound, "|aA|b128.000000", "/m/a.mp3", 1);
  insertDetectedTrack(*bound, "|aA|b64.000000", "/m/a.mp3", 1);
  addTrack(*bound, tags, "|p/m/b.mp3|b128.25|d1");
  bound->execute("INSERT INTO tracks (LastPath, BPM) VALUES ('/m/null.mp3', NULL)");
  const struct {
    const char* path;
    const char* tempo;
  } cases[] = {{"/m/a.mp3", "128.0"},  {"/m/b.mp3", "128.25"}, {"/m/null.mp3", ""},
               {"/m/missing.mp3", ""}, {"/M/A.MP3", ""},       {"/m/a.mp3 ", ""},
               {"' OR '1'='1", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tempoByPath(*bound, c.path), c.tempo);
  }
}

// nullopt means that no row has the identity, while a row whose BPM is NULL gives 0.0. The
// identity is made from the record without its b field and still finds the row stored with one, so
// the tempo is not part of it.
TEST_F(TrackRecordsTest, TempoByIdentityReadsTheFirstRowsTempo) {
  const std::string record = "|aArtist|tTitle|y2001|gPop|AAlbum";
  const std::string identity = core::trackIdentity(record);
  EXPECT_EQ(tempoByIdentity(*bound, identity), std::nullopt);
  insertDetectedTrack(*bound, record + "|b130.500000", "/m/a.mp3", 1);
  EXPECT_EQ(tempoByIdentity(*bound, identity), 130.5);
  bound->execute("INSERT INTO tracks (ID3MD5, BPM) VALUES (?1, NULL)", {std::string_view("feed")});
  EXPECT_EQ(tempoByIdentity(*bound, "feed"), 0.0);
  EXPECT_EQ(tempoByIdentity(*bound, ""), std::nullopt);
}

TEST_F(TrackRecordsTest, RecordsWithoutATagIdentityNeverAnswerForEachOther) {
  // A file whose tags could not be read, and one whose values are all blank, were measured.
  insertDetectedTrack(*bound, "|b111.000000", "/m/unreadable.mp3", 1);
  // Once trimmed, none of these values has any text left, so the row gets a NULL identity just
  // like the unreadable file.
  insertDetectedTrack(*bound, "|a  |t\t|y|g|A |b122.000000", "/m/blank.mp3", 1);
  insertDetectedTrack(*bound, "|aA|tT|b133.000000", "/m/tagged.mp3", 1);
  EXPECT_EQ(bound->queryInt("SELECT count(*) FROM tracks WHERE ID3MD5 IS NULL"), 2);
  EXPECT_EQ(tempoByIdentity(*bound, core::md5Hex("")), std::nullopt);
  const struct {
    const char* tags;
    const char* path;
    std::optional<double> tempo;
  } cases[] = {
      {"", "/m/unreadable.mp3", 111.0},  // found by its exact path
      {"|a|t|y|g|A", "/m/blank.mp3", 122.0},
      {"", "/m/other untagged.mp3", std::nullopt},  // not another untagged file's tempo
      {"", "/m/blank.mp3 ", std::nullopt},
      {"", "/M/UNREADABLE.MP3", std::nullopt},
      {"|aA|tT", "/m/elsewhere.mp3", 133.0},  // a tag identity is found wherever the file is
      {"|aA|tT|A", "", 133.0},
      {"|aB", "/m/tagged.mp3", std::nullopt},  // and a tagged file is not found by path
  };
  // storedTempo looks up by identity when the tags give one, and by exact path when they do not.
  // There is no fallback from the first to the second: "|aB" finds nothing although its path has a
  // row.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tags) + " at " + c.path);
    EXPECT_EQ(storedTempo(*bound, c.tags, c.path), c.tempo);
  }
  // An old library may hold rows under the digest of empty text: they answer nobody now.
  bound->execute("INSERT INTO tracks (ID3MD5, BPM, LastPath) VALUES (?1, 99, '/m/old.mp3')",
                 {std::string_view(core::md5Hex(""))});
  EXPECT_EQ(storedTempo(*bound, "", "/m/new untagged.mp3"), std::nullopt);
  // The old row is still found by its exact path, since that lookup does not use the digest.
  EXPECT_EQ(storedTempo(*bound, "", "/m/old.mp3"), 99.0);
}

// The row made here holds 120 throughout the refusals, and the query after them proves both that
// it is unchanged and that no row for b.mp3 was added.
TEST_F(TrackRecordsTest, ATempoThatIsNoTempoIsRefusedAndWritesNothing) {
  addTrack(*bound, tags, "|p/m/a.mp3|b120|d1");
  // Out of range, and text that is no number at all: neither may become tempo 0.
  for (const char* tempo :
       {"1e400", "-1", "1000.5", "1e308", "-0.5", "nan", "NaN", "inf", "-inf", "Infinity", "abc",
        "12abc", "1,5", "0x10", "120 BPM", "1e", ".", "+", "1 2"}) {
    SCOPED_TRACE(tempo);
    EXPECT_THROW(addTrack(*bound, tags, std::string("|p/m/b.mp3|b") + tempo + "|d1"), InvalidTempo);
    EXPECT_THROW(updateTrackBPM(*bound, std::string("|p/m/a.mp3|b") + tempo), InvalidTempo);
  }
  // An empty tempo overwrites nothing either; on addTrack it means "no tempo yet".
  for (const char* tempo : {"", " ", "\t"}) {
    SCOPED_TRACE(std::string("empty: ") + tempo);
    EXPECT_THROW(updateTrackBPM(*bound, std::string("|p/m/a.mp3|b") + tempo), InvalidTempo);
  }
  EXPECT_THROW(updateTrackBPM(*bound, "|p/m/a.mp3"), InvalidTempo);
  EXPECT_EQ(rowsOf(*bound, "SELECT LastPath, BPM, Detection FROM tracks"),
            (Rows{{"/m/a.mp3", "120.0", "2"}}));
  // The accepted edges: 1000 is the largest tempo taken (1000.5 was refused above), an empty one
  // stores 0 on addTrack, and " +7.5e1 " is read as 75.
  addTrack(*bound, tags, "|p/m/c.mp3|b1000|d1");
  addTrack(*bound, tags, "|p/m/d.mp3|b|d1");
  addTrack(*bound, tags, "|p/m/e.mp3|b +7.5e1 |d1");
  updateTrackBPM(*bound, "|p/m/a.mp3|b0");
  EXPECT_EQ(
      rowsOf(*bound, "SELECT LastPath, BPM FROM tracks ORDER BY id"),
      (Rows{
          {"/m/a.mp3", "0.0"}, {"/m/c.mp3", "1000.0"}, {"/m/d.mp3", "0.0"}, {"/m/e.mp3", "75.0"}}));
}

// With the table gone, each statement fails in SQLite, and the exception has to reach the caller
// instead of turning into an empty answer.
TEST_F(TrackRecordsTest, FailuresRaiseAndWriteNothing) {
  bound->execute("DROP TABLE tracks");
  EXPECT_THROW(addTrack(*bound, tags, "|p/m/a.mp3|b1|d1"), CppSQLite3Exception);
  EXPECT_THROW(updateTrackBPM(*bound, "|p/m/a.mp3|b1"), CppSQLite3Exception);
  EXPECT_THROW(insertDetectedTrack(*bound, "|b1.000000", "/m/a.mp3", 1), CppSQLite3Exception);
  EXPECT_THROW(tempoByPath(*bound, "/m/a.mp3"), CppSQLite3Exception);
  EXPECT_THROW(tempoByIdentity(*bound, "x"), CppSQLite3Exception);
}

// The rows of the library as listTracks gives them to the page.
std::string listing(TrackLibrary& library) {
  std::string all;
  const std::atomic<bool> cancel{false};
  // Returning true from the callback asks for the next batch. cancel stays false, so the text
  // collected is the whole list.
  sendTrackList(library, readListRequest(""), cancel, [&](std::string_view batch) {
    all += batch;
    return true;
  });
  return all;
}

// A tempo taken from a tag keeps the track's genre and reads "from the tag" until a person sets
// one; undoing that puts back the tempo as it was set, from the tag or measured with its check.
TEST_F(TrackRecordsTest, HowATempoWasSetIsKeptAndUndoPutsItBack) {
  MapTagReader tagReader;
  tagReader.records["/m/tag.mp3"] = "|aArtist|tFrom Tag|y2001|gHouse|AAlbum";
  tagReader.records["/m/measured.mp3"] = "|aArtist|tMeasured|y|gJazz|A";
  TrackLibrary& library = *bound;
  // The path has no row yet, so one is added with the genre from the tags, Detection 2 and the
  // mark that the list shows as f1.
  storeTagTempo(library, tagReader, "/m/tag.mp3", 128, 200);
  insertDetectedTrack(library, tagReader.records["/m/measured.mp3"] + "|b90.000000",
                      "/m/measured.mp3", 180);
  // The check appears in the flagged text below field by field: 0.2 as c0.200000, true as k1,
  // false as u0 and the two 90s as r90-90.
  keepTempoCheck(library, "/m/measured.mp3", TempoCheck{0.2, true, false, 90, 90});
  const auto rows = [&] {
    return rowsOf(library, "SELECT LastPath, Genre, Detection, BPM FROM tracks ORDER BY id");
  };
  const std::string fromTag = "|i1|aArtist|tFrom Tag|b128.0|p/m/tag.mp3|l200|d2|f1";
  const std::string measured = "|i2|aArtist|tMeasured|b90.0|p/m/measured.mp3|l180|d1";
  const std::string flagged = "|p/m/measured.mp3|b90.000000|c0.200000|k1|u0|r90-90|i2|hmeasured";
  EXPECT_EQ(rows(), (Rows{{"/m/tag.mp3", "House", "2", "128.0"},
                          {"/m/measured.mp3", "Jazz", "1", "90.0"}}));
  EXPECT_EQ(listing(library), "|r|n2|x1" + fromTag + measured);
  EXPECT_EQ(listTempoChecks(library), flagged);

  // Set by hand: no longer from the tag, no longer to be checked.
  updateTrackBPM(library, "|p/m/tag.mp3|b64");
  updateTrackBPM(library, "|p/m/measured.mp3|b45");
  EXPECT_EQ(listing(library),
            "|r|n2|x1|i1|aArtist|tFrom Tag|b64.0|p/m/tag.mp3|l200|d2"
            "|i2|aArtist|tMeasured|b45.0|p/m/measured.mp3|l180|d2");
  EXPECT_EQ(listTempoChecks(library), "");

  restoreTrackTempo(library, "|p/m/tag.mp3|b128|d2|f1");
  // The request carries no check values, yet the same check is listed again afterwards: the edit
  // by hand hid it and did not erase it.
  restoreTrackTempo(library, "|p/m/measured.mp3|b90|d1");
  EXPECT_EQ(listing(library), "|r|n2|x1" + fromTag + measured);
  EXPECT_EQ(listTempoChecks(library), flagged);
  EXPECT_THROW(restoreTrackTempo(library, "|p/m/tag.mp3|b1e400|d2"), InvalidTempo);

  // A row the path already has (without a tempo or a genre) takes both.
  tagReader.records["/m/added.mp3"] = "|aOther|tAdded|y|gRock|A";
  addTrack(library, tagReader, "|p/m/added.mp3|b0|d30");
  // The row exists, so it is filled in rather than added again. The play length 0 passed here does
  // not overwrite the stored 30.
  storeTagTempo(library, tagReader, "/m/added.mp3", 100, 0);
  EXPECT_EQ(rowsOf(library,
                   "SELECT Genre, Detection, BPM, PlayLen FROM tracks WHERE LastPath = "
                   "'/m/added.mp3'"),
            (Rows{{"Rock", "2", "100.0", "30"}}));
}

// The result equals the number printed with six decimals and read back: 128.1234565001 goes up to
// 128.123457, 1e-7 goes to 0, and 1e300 is unchanged. EXPECT_EQ treats -0.0 and 0.0 as equal, so
// the sign of a zero is not checked.
TEST(SixDecimalsTest, IsWhatTheFormattedTextReadsBackAs) {
  const struct {
    double in;
    double out;
  } cases[] = {{128.0, 128.0},
               {128.1234564, 128.123456},
               {128.1234565001, 128.123457},
               {-0.0000004, -0.0},
               {1e-7, 0.0},
               {1e300, 1e300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sixDecimals(c.in), c.out);
  }
}

}  // namespace
}  // namespace pulsewright::library
