// The library file's tables and indexes: created when missing, and a file made elsewhere with the
// same tables opens and works unchanged, also when it can only be read.

#include "library/schema.h"

#include <gtest/gtest.h>

#include "library/track_records.h"
#include "tests/library/library_test_support.h"

namespace pulsewright::library {
namespace {

using test::RawConnection;
using test::ReadOnlyFile;
using test::rowsOf;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// The tables as installed libraries have them.
constexpr const char* kInstalledTables =
    "CREATE TABLE tracks (id INTEGER PRIMARY KEY, Artist TEXT, Title TEXT, Album TEXT, Year TEXT, "
    "Genre TEXT, Detection INTEGER, BPM REAL, ID3MD5 TEXT, Submitted INTEGER, LastPath TEXT, "
    "PlayLen INTEGER);"
    "CREATE TABLE playlists (id INTEGER PRIMARY KEY, Name TEXT, Genre TEXT, Description TEXT, "
    "PlayLen INTEGER, TracksOrder TEXT, Submitted INTEGER);";

// Lists the indexes of tracks by name. An INTEGER PRIMARY KEY is the rowid itself and gets no
// index of its own, so only indexes created by name can appear here.
Rows indexNames(TrackLibrary& library) {
  return rowsOf(library,
                "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'tracks' "
                "ORDER BY name");
}

// A slash at the end of the folder must not be doubled in the path.
TEST(SchemaTest, LibraryPathIsBpmDbInTheDataFolder) {
  EXPECT_EQ(libraryPath("/data/pw"), "/data/pw/bpm.db");
  EXPECT_EQ(libraryPath("/data/pw/"), "/data/pw/bpm.db");
}

TEST(SchemaTest, NewFileGetsBothTablesWithTheirDeclaredTypesAndTheIndexes) {
  TempDir dir;
  auto library = openTrackLibrary(libraryPath(dir.str()));
  // Ordering by cid checks the column order as well as the types. The last value is 1 for the
  // primary key column and 0 for the rest.
  EXPECT_EQ(rowsOf(*library, "SELECT name, type, pk FROM pragma_table_info('tracks') ORDER BY cid"),
            (Rows{{"id", "INTEGER", "1"},
                  {"Artist", "TEXT", "0"},
                  {"Title", "TEXT", "0"},
                  {"Album", "TEXT", "0"},
                  {"Year", "TEXT", "0"},
                  {"Genre", "TEXT", "0"},
                  {"Detection", "INTEGER", "0"},
                  {"BPM", "REAL", "0"},
                  {"ID3MD5", "TEXT", "0"},
                  {"Submitted", "INTEGER", "0"},
                  {"LastPath", "TEXT", "0"},
                  {"PlayLen", "INTEGER", "0"}}));
  EXPECT_EQ(
      rowsOf(*library, "SELECT name, type, pk FROM pragma_table_info('playlists') ORDER BY cid"),
      (Rows{{"id", "INTEGER", "1"},
            {"Name", "TEXT", "0"},
            {"Genre", "TEXT", "0"},
            {"Description", "TEXT", "0"},
            {"PlayLen", "INTEGER", "0"},
            {"TracksOrder", "TEXT", "0"},
            {"Submitted", "INTEGER", "0"}}));
  EXPECT_EQ(indexNames(*library), (Rows{{"tracks_BPM"}, {"tracks_ID3MD5"}, {"tracks_LastPath"}}));
  // Opening again changes nothing.
  library.reset();
  // The first library was closed by reset(), so this one reads what is in the file. Tables and
  // indexes exist by now, and opening must neither fail on them nor add more.
  library = openTrackLibrary(libraryPath(dir.str()));
  EXPECT_EQ(indexNames(*library).size(), 3u);
}

TEST(SchemaTest, InstalledFileKeepsItsRowsAndGainsOnlyTheIndexes) {
  TempDir dir;
  const std::string path = libraryPath(dir.str());
  {
    // The inner block ends this connection before openTrackLibrary opens the same path.
    RawConnection installed(path);
    ASSERT_EQ(installed.exec(kInstalledTables), SQLITE_OK);
    ASSERT_EQ(installed.exec("INSERT INTO tracks (Artist, BPM, LastPath, Submitted) "
                             "VALUES ('A', 128.0, '/m/a.mp3', 1);"
                             "INSERT INTO playlists (Name, TracksOrder) VALUES ('run', '1')"),
              SQLITE_OK);
  }
  auto library = openTrackLibrary(path);
  EXPECT_EQ(rowsOf(*library, "SELECT Artist, BPM, LastPath, Submitted FROM tracks"),
            (Rows{{"A", "128.0", "/m/a.mp3", "1"}}));
  EXPECT_EQ(rowsOf(*library, "SELECT Name, TracksOrder FROM playlists"), (Rows{{"run", "1"}}));
  EXPECT_EQ(indexNames(*library).size(), 3u);
  // The lookup by path has to work on a row the library did not write itself.
  EXPECT_EQ(tempoByPath(*library, "/m/a.mp3"), "128.0");
}

TEST(SchemaTest, ReadOnlyInstalledFileWithoutIndexesOpensForReading) {
  TempDir dir;
  const std::string path = libraryPath(dir.str());
  {
    RawConnection installed(path);
    ASSERT_EQ(installed.exec(kInstalledTables), SQLITE_OK);
    ASSERT_EQ(installed.exec("INSERT INTO tracks (BPM, LastPath) VALUES (90.5, '/m/b.mp3')"),
              SQLITE_OK);
  }
  // Made read-only only after the tables and the row are written. Declared before library, so it
  // is still in place when the library closes.
  ReadOnlyFile readOnly(path);
  // Root can write in spite of the file's permissions, and then there is no read-only case to
  // test.
  if (!readOnly.ok()) GTEST_SKIP() << "cannot make a file read-only for root here";
  auto library = openTrackLibrary(path);
  // Missing indexes cannot be added to a read-only file, yet opening must succeed: lookups give
  // the same results without them.
  EXPECT_TRUE(indexNames(*library).empty());
  EXPECT_EQ(tempoByPath(*library, "/m/b.mp3"), "90.5");
  try {
    updateTrackBPM(*library, "|p/m/b.mp3|b100");
    // ADD_FAILURE records the failure but does not leave the test, so the tempo check after the
    // try block runs either way.
    ADD_FAILURE() << "a write to a read-only library succeeded";
  } catch (const CppSQLite3Exception& e) {
    // The full text is compared, so the result's name, its number in brackets and SQLite's own
    // message must all keep this form.
    EXPECT_EQ(e.message(), "SQLITE_READONLY[8]: attempt to write a readonly database");
  }
  EXPECT_EQ(tempoByPath(*library, "/m/b.mp3"), "90.5");
}

// Unlike missing indexes, missing tables are not tolerated. The file is a valid database holding
// an unrelated table, so opening has to create tracks and playlists, and that write is refused.
TEST(SchemaTest, ReadOnlyFileWithoutTablesCannotBeOpened) {
  TempDir dir;
  const std::string path = libraryPath(dir.str());
  { RawConnection(path).exec("CREATE TABLE other (a)"); }
  ReadOnlyFile readOnly(path);
  if (!readOnly.ok()) GTEST_SKIP() << "cannot make a file read-only for root here";
  try {
    openTrackLibrary(path);
    ADD_FAILURE() << "opened a read-only library without tables";
  } catch (const CppSQLite3Exception& e) {
    // The exception must carry SQLite's own result code, so that a caller can tell a read-only
    // file from other reasons for a failed open.
    EXPECT_EQ(e.code(), SQLITE_READONLY);
  }
}

}  // namespace
}  // namespace pulsewright::library
