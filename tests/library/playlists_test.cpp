// Playlists: storing, deleting, keyword splitting and LIKE matching.

#include "library/playlists.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/field_record.h"
#include "tests/library/library_test_support.h"

namespace pulsewright::library {
namespace {

using test::rowsOf;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Runs playlists through a real library file: records go in through savePlaylist, rows come back
// through rowsOf, and searches run through sendMatchingPlaylists, directly or behind
// runPlaylistSearchWorker. The fixture opens a new library in its own temporary folder for each
// test, so ids start at 1 and no rows carry over. Tests that compare names use found, which splits
// the keyword text, collects field n of each row and sorts the result, so expectations don't
// depend on row order. Keyword splitting is also tested alone, without a library.
class PlaylistsTest : public ::testing::Test {
 protected:
  // Names of the playlists found for argument k, sorted.
  Names found(const std::string& keywords) {
    Names names;
    std::atomic<bool> cancel{false};
    sendMatchingPlaylists(*library, splitKeywords(keywords), cancel, [&](std::string_view row) {
      names.push_back(core::parseFieldRecord(row)['n']);
      return true;
    });
    // The sort compares bytes, so "Été", whose first byte is above the ASCII range, comes after
    // the plain names in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the library goes before the folder that holds its
  // file.
  TempDir dir;
  std::unique_ptr<TrackLibrary> library = openTrackLibrary((dir / "bpm.db").string());
};

TEST(SplitKeywordsTest, SplitsAtCommasKeepsBlanksSkipsEmptyPieces) {
  // " rock ,,pop," gives " rock " and "pop": the pieces between the two commas and after the last
  // one are empty and dropped, while blanks around a word stay. A piece of one blank is a keyword
  // too.
  const struct {
    const char* k;
    Names keywords;
  } cases[] = {
      {"", {}},
      {",,,", {}},
      {"rock", {"rock"}},
      {"rock,pop", {"rock", "pop"}},
      {"rock, pop", {"rock", " pop"}},
      {" rock ,,pop,", {" rock ", "pop"}},
      {" ", {" "}},
      {"a%b,_", {"a%b", "_"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(splitKeywords(c.k), c.keywords);
  }
}

TEST_F(PlaylistsTest, SaveStoresTheTextsAsGivenWithSubmittedZero) {
  savePlaylist(*library, "|nMorning run|gRock|dFast 'n' loud|t3600|o3,1,2");
  savePlaylist(*library, "|nMorning run|g|d|tabc|o");
  savePlaylist(*library, "|n It's |g g |d|t 12.5|o 1, 2");
  // An empty record still adds a playlist. Its PlayLen has type text, so a missing field is stored
  // as an empty text and not as NULL.
  savePlaylist(*library, "");
  EXPECT_EQ(
      rowsOf(*library,
             "SELECT Name, Genre, Description, PlayLen, typeof(PlayLen), TracksOrder, Submitted, "
             "typeof(Submitted) FROM playlists ORDER BY id"),
      (Rows{{"Morning run", "Rock", "Fast 'n' loud", "3600", "integer", "3,1,2", "0", "integer"},
            {"Morning run", "", "", "abc", "text", "", "0", "integer"},
            {" It's ", " g ", "", "12.5", "real", " 1, 2", "0", "integer"},
            {"", "", "", "", "text", "", "0", "integer"}}));
}

// The PlayLen text is stored exactly as a statement with the text in quotes stores it.
TEST_F(PlaylistsTest, PlayLengthIsStoredAsTheQuotedTextWouldBe) {
  const char* lengths[] = {"3600", " 3600", "12.5", "1e3", "abc", "", "-7", "0x10"};
  for (const char* length : lengths) {
    savePlaylist(*library, std::string("|t") + length);
    // The spliced row is the yardstick: it shows what SQLite makes of the quoted text in this
    // column, for example an integer from '3600' and a text from 'abc'.
    library->execute(std::string("INSERT INTO playlists (Name, PlayLen) VALUES ('spliced', '") +
                     length + "')");
  }
  const Rows rows = rowsOf(*library, "SELECT PlayLen, typeof(PlayLen) FROM playlists ORDER BY id");
  // Rows come in pairs, the saved one and then the spliced one, so lengths[k] belongs to rows 2k
  // and 2k + 1. Testing i + 1 keeps the loop inside an empty or odd-sized result.
  for (std::size_t i = 0; i + 1 < rows.size(); i += 2) {
    SCOPED_TRACE(lengths[i / 2]);
    EXPECT_EQ(rows[i], rows[i + 1]);
  }
}

TEST_F(PlaylistsTest, RemoveDeletesByWholeNumberAndIgnoresTextThatIsNone) {
  for (int i = 0; i < 3; ++i) savePlaylist(*library, "|nP" + std::to_string(i));
  removePlaylist(*library, "|iabc");  // reads 0: no such playlist
  removePlaylist(*library, "|i");
  removePlaylist(*library, "|i99");
  // The leading blank is skipped and reading stops at the x, so this deletes id 2, which is P1.
  removePlaylist(*library, "|i 2x");
  EXPECT_EQ(rowsOf(*library, "SELECT id, Name FROM playlists ORDER BY id"),
            (Rows{{"1", "P0"}, {"3", "P2"}}));
}

TEST_F(PlaylistsTest, KeywordsMatchAnyOfTheThreeTextsIgnoringAsciiCase) {
  savePlaylist(*library, "|nMorning Run|gRock|dloud");
  savePlaylist(*library, "|nEvening|gJAZZ|dcalm");
  savePlaylist(*library, "|nLong|gPop|dan easy Jog");
  savePlaylist(*library, "|nÉté|gÉlectro|d");
  EXPECT_EQ(found("run"), (Names{"Morning Run"}));
  EXPECT_EQ(found("jazz"), (Names{"Evening"}));
  EXPECT_EQ(found("JOG"), (Names{"Long"}));
  // A comma means "or": rock matches the genre of one playlist and calm the description of
  // another.
  EXPECT_EQ(found("rock,calm"), (Names{"Evening", "Morning Run"}));
  EXPECT_EQ(found("nothing"), (Names{}));
  // No keywords means no filter, so each playlist is found. The text ",," splits into no keywords
  // as well.
  EXPECT_EQ(found(""), (Names{"Evening", "Long", "Morning Run", "Été"}));
  EXPECT_EQ(found(",,"), (Names{"Evening", "Long", "Morning Run", "Été"}));
  EXPECT_EQ(found("Été"), (Names{"Été"}));
  EXPECT_EQ(found("été"), (Names{}));  // only ASCII letters ignore case
}

TEST_F(PlaylistsTest, PercentAndUnderscoreInAKeywordAreWildcards) {
  savePlaylist(*library, "|nrun fast");
  savePlaylist(*library, "|nrunXfast");
  savePlaylist(*library, "|n100% effort");
  savePlaylist(*library, "|nwalk");
  // The underscore stands for exactly one character, here the blank and the X.
  EXPECT_EQ(found("run_fast"), (Names{"run fast", "runXfast"}));
  EXPECT_EQ(found("n%f"), (Names{"run fast", "runXfast"}));
  // The percent sign is a wildcard here too, so this keyword would also find a name with a plain
  // 100 in it.
  EXPECT_EQ(found("100%"), (Names{"100% effort"}));
  EXPECT_EQ(found("%"), (Names{"100% effort", "run fast", "runXfast", "walk"}));
  EXPECT_EQ(found("_"), (Names{"100% effort", "run fast", "runXfast", "walk"}));
}

TEST_F(PlaylistsTest, ABlankAfterTheCommaStartsTheNextKeyword) {
  savePlaylist(*library, "|nrock|g|d");
  savePlaylist(*library, "|npop|g|d");
  savePlaylist(*library, "|nhip pop|g|d");
  // The second keyword is " pop" with its blank, which "hip pop" contains and "pop" does not.
  EXPECT_EQ(found("rock, pop"), (Names{"hip pop", "rock"}));
  EXPECT_EQ(found("rock,pop"), (Names{"hip pop", "pop", "rock"}));
}

TEST_F(PlaylistsTest, ApostrophesAreStoredSingleAndFound) {
  savePlaylist(*library, "|nRock 'n' Roll|g|d");
  savePlaylist(*library, "|nOther|g|d");
  EXPECT_EQ(found("'n'"), (Names{"Rock 'n' Roll"}));
  EXPECT_EQ(found("' OR 1=1 --"), (Names{}));
  // Inside an SQL literal two apostrophes stand for one, so a count of 1 shows the name was stored
  // with single ones.
  EXPECT_EQ(library->queryInt("SELECT count(*) FROM playlists WHERE Name = 'Rock ''n'' Roll'"), 1);
}

TEST_F(PlaylistsTest, RowTextHasSixFieldsInOrderWithNullsEmpty) {
  savePlaylist(*library, "|nRun|gRock|dFast|t3600|o3,1,2");
  library->execute("INSERT INTO playlists (Name) VALUES ('Bare')");
  Names rows;
  std::atomic<bool> cancel{false};
  // An empty keyword list lists both playlists. The play length, saved under t, comes out under l.
  sendMatchingPlaylists(*library, {}, cancel, [&](std::string_view row) {
    rows.emplace_back(row);
    return true;
  });
  EXPECT_EQ(rows, (Names{"|i1|nRun|gRock|dFast|l3600|o3,1,2", "|i2|nBare|g|d|l|o"}));
}

TEST_F(PlaylistsTest, WorkerEndsEveryRunOnceAlsoAfterCancelOrFailure) {
  for (int i = 0; i < 4; ++i) savePlaylist(*library, "|nP" + std::to_string(i));
  std::atomic<bool> cancel{false};
  Names events;
  const RowSink row = [&](std::string_view text) {
    events.emplace_back(text);
    // Raised while the second of four rows is delivered, so the third event has to be the end
    // marker.
    if (events.size() == 2) cancel = true;
    return true;
  };
  const SearchEndSink end = [&](std::string_view marker) { events.emplace_back(marker); };
  runPlaylistSearchWorker(*library, "|k", cancel, row, end);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back(), "|x1");
  events.clear();
  cancel = false;
  library->execute("DROP TABLE playlists");
  runPlaylistSearchWorker(*library, "|kP", cancel, row, end);
  // A failed search ends with the marker too, and says why: it is no empty result.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with("|x1|eSQLITE_ERROR[1]")) << events[0];
}

TEST_F(PlaylistsTest, AnyNumberOfKeywordsSearches) {
  savePlaylist(*library, "|nMorning run|gRock|dFast");
  savePlaylist(*library, "|nEvening|gJazz|dslow");
  savePlaylist(*library, "|nOther|gPop|d");
  for (const std::size_t count : {1u, 339u, 340u, 1000u, 20000u}) {
    SCOPED_TRACE(count);
    // Many keywords that match nothing, with "jazz" last and "run" first.
    std::string keywords = "run";
    // For 1000 this adds nothing1 to nothing998 between run and jazz. For 1 the loop adds nothing
    // and jazz is left out.
    for (std::size_t i = 1; i + 1 < count; ++i) keywords += ",nothing" + std::to_string(i);
    if (count > 1) keywords += ",jazz";
    const Names expected = count > 1 ? Names{"Evening", "Morning run"} : Names{"Morning run"};
    EXPECT_EQ(found(keywords), expected);
  }
  // Several keywords matching one playlist list it once.
  EXPECT_EQ(found("morning,run,rock,fast"), Names{"Morning run"});
  // Bytes that JSON must carry as they are: quotes, backslashes, control bytes, non-UTF-8.
  savePlaylist(*library, "|nCaf\xe9 \"q\" \\b\tt");
  // A lone byte E9 is not valid UTF-8, yet the same byte in the keyword must still find it.
  EXPECT_EQ(found("nothing,caf\xe9"), Names{"Caf\xe9 \"q\" \\b\tt"});
  EXPECT_EQ(found("\"q\""), Names{"Caf\xe9 \"q\" \\b\tt"});
  EXPECT_EQ(found("\\b\t"), Names{"Caf\xe9 \"q\" \\b\tt"});
}

TEST_F(PlaylistsTest, AKeywordLongerThanLikeTakesIsRefusedWithItsReason) {
  savePlaylist(*library, "|nP");
  std::atomic<bool> cancel{false};
  Names events;
  runPlaylistSearchWorker(
      *library, "|kP," + std::string(60000, 'x'), cancel,
      [&](std::string_view text) {
        events.emplace_back(text);
        return true;
      },
      [&](std::string_view marker) { events.emplace_back(marker); });
  // The keyword P alone would match the stored playlist, but the refusal of the long one ends the
  // search before any row. With a % at each end, 49998 bytes make 50000, SQLite's default limit
  // for a LIKE pattern.
  EXPECT_EQ(events, (Names{"|x1|ea search keyword may be at most 49998 bytes long"}));
}

}  // namespace
}  // namespace pulsewright::library
