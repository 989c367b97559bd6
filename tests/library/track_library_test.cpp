// The database layer: error codes and messages, the cursor, and a connection shared by threads.

#include "library/track_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/library/library_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::library {
namespace {

using test::RawConnection;
using test::rowsOf;
using test::TempDir;

// Expects `action` to raise CppSQLite3Exception with this code and message.
template <typename Action>
void expectRaises(Action&& action, int code, const std::string& message) {
  // Another type of exception is not caught here and leaves the helper, which gtest reports as a
  // failure of the test.
  try {
    action();
    // Records the failure without stopping, so the checks that follow in the test still run.
    ADD_FAILURE() << "no exception; expected " << message;
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.message(), message);
    EXPECT_STREQ(e.what(), message.c_str());
  }
}

class TrackLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened directly and not through openTrackLibrary, so the database holds just the table t
    // made here, and its ids start at 1.
    library.open((dir / "t.db").string());
    library.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, bpm REAL)");
  }
  TempDir dir;
  TrackLibrary library;
};

TEST(CppSQLite3ExceptionTest, NamesCodesAndFormsTheMessage) {
  // 1000 is the library layer's own code, outside SQLite's result codes. Numbers without an entry,
  // negative ones included, share one name, but the message still shows the number.
  const struct {
    int code;
    const char* name;
  } cases[] = {{0, "SQLITE_OK"},          {1, "SQLITE_ERROR"},     {5, "SQLITE_BUSY"},
               {8, "SQLITE_READONLY"},    {14, "SQLITE_CANTOPEN"}, {19, "SQLITE_CONSTRAINT"},
               {25, "SQLITE_RANGE"},      {100, "SQLITE_ROW"},     {101, "SQLITE_DONE"},
               {1000, "CPPSQLITE_ERROR"}, {26, "UNKNOWN_ERROR"},   {-1, "UNKNOWN_ERROR"},
               {999, "UNKNOWN_ERROR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(CppSQLite3Exception::codeName(c.code), c.name);
    const CppSQLite3Exception error(c.code, "detail");
    EXPECT_EQ(error.message(), std::string(c.name) + "[" + std::to_string(c.code) + "]: detail");
  }
  // An empty detail still leaves the colon and the blank, the form that errors raised by query
  // take below.
  EXPECT_EQ(CppSQLite3Exception(26, "").message(), "UNKNOWN_ERROR[26]: ");
  const CppSQLite3Exception original(5, "locked");
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a copy owns its own text
  const CppSQLite3Exception copy = original;
  EXPECT_EQ(copy.message(), "SQLITE_BUSY[5]: locked");
}

TEST(TrackLibraryClosedTest, EveryStatementRaisesDatabaseNotOpen) {
  TrackLibrary library;
  const std::string message = "CPPSQLITE_ERROR[1000]: Database not open";
  expectRaises([&] { library.execute("SELECT 1"); }, 1000, message);
  expectRaises([&] { library.execute("SELECT ?1", {std::int64_t{1}}); }, 1000, message);
  expectRaises([&] { library.query("SELECT 1"); }, 1000, message);
  expectRaises([&] { library.queryInt("SELECT 1"); }, 1000, message);
  // The default wait is one minute, and it can be read without an open database.
  EXPECT_EQ(library.busyTimeout(), std::chrono::milliseconds(60000));
}

TEST(TrackLibraryOpenTest, MissingFolderRaisesCantOpenAndStaysClosed) {
  TempDir dir;
  TrackLibrary library;
  // SQLite creates a missing file but not a missing folder, so the open itself fails.
  expectRaises([&] { library.open((dir / "no such folder" / "bpm.db").string()); }, 14,
               "SQLITE_CANTOPEN[14]: unable to open database file");
  EXPECT_FALSE(library.isOpen());
  // After the failed open the object behaves as if never opened: the error is the layer's own
  // 1000, not the 14 from before.
  expectRaises([&] { library.query("SELECT 1"); }, 1000,
               "CPPSQLITE_ERROR[1000]: Database not open");
}

TEST(TrackLibraryOpenTest, MissingFileIsCreatedEmptyAndReopenable) {
  TempDir dir;
  TrackLibrary library;
  const std::string path = (dir / "new.db").string();
  library.open(path);
  EXPECT_EQ(library.queryInt("SELECT count(*) FROM sqlite_master"), 0);
  library.execute("CREATE TABLE x (a)");
  library.close();
  EXPECT_FALSE(library.isOpen());
  // The same object can be opened again after close. The count of 1 shows that the table reached
  // the file.
  library.open(path);
  EXPECT_EQ(library.queryInt("SELECT count(*) FROM sqlite_master"), 1);
}

TEST_F(TrackLibraryTest, MissingTableFailsWithTextThroughExecuteAndWithoutThroughQuery) {
  expectRaises([&] { library.execute("SELECT * FROM nothere"); }, 1,
               "SQLITE_ERROR[1]: no such table: nothere");
  expectRaises([&] { library.execute("DELETE FROM nothere WHERE id = ?1", {std::int64_t{1}}); }, 1,
               "SQLITE_ERROR[1]: no such table: nothere");
  // A statement that can't be prepared gives just its code here: unlike execute, query and
  // queryInt leave the detail empty.
  expectRaises([&] { library.query("SELECT * FROM nothere"); }, 1, "SQLITE_ERROR[1]: ");
  expectRaises([&] { library.queryInt("SELECT count(*) FROM nothere"); }, 1, "SQLITE_ERROR[1]: ");
  // The connection stays usable after a failure.
  EXPECT_EQ(library.queryInt("SELECT count(*) FROM t"), 0);
}

TEST_F(TrackLibraryTest, ExecuteRunsSeveralStatementsAndCountsTheLast) {
  // The result is the 2 rows changed by the final UPDATE, not the 4 changes of the three
  // statements together.
  EXPECT_EQ(library.execute("INSERT INTO t (name) VALUES ('a');INSERT INTO t (name) VALUES ('b');"
                            "UPDATE t SET bpm = 1"),
            2);
  EXPECT_EQ(library.execute("UPDATE t SET bpm = ?1 WHERE name = ?2", {2.5, std::string_view("a")}),
            1);
  // Matching no row gives 0, not the count left over from the statement before.
  EXPECT_EQ(library.execute("UPDATE t SET bpm = 3 WHERE name = 'none'"), 0);
}

TEST_F(TrackLibraryTest, BoundTextIsStoredByteForByteAndNeverRunAsSql) {
  // A quote that would end a literal, a statement after it, control characters, the field
  // separator, a two-byte letter and a byte that is never valid in UTF-8.
  const std::string hostile = "x'); DROP TABLE t; --\n\t|\xC3\xA9\xFF";
  // The length is given because a string built from the pointer alone would end at the zero byte.
  const std::string withNul("a\0b", 3);
  library.execute("INSERT INTO t (name) VALUES (?1)", {std::string_view(hostile)});
  library.execute("INSERT INTO t (name) VALUES (?1)", {std::string_view(withNul)});
  // A default string_view has a null data pointer, which SQLite's text binding takes for NULL.
  // Binding has to treat it as a text of length zero.
  library.execute("INSERT INTO t (name) VALUES (?1)", {std::string_view()});  // empty, not NULL
  library.execute("INSERT INTO t (name) VALUES (?1)", {nullptr});
  // The typeof column tells an empty text from NULL.
  const auto rows = rowsOf(library, "SELECT name, typeof(name) FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], hostile);
  EXPECT_EQ(rows[1][0], withNul);
  EXPECT_EQ(rows[2], (std::vector<std::string>{"", "text"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"<null>", "null"}));
}

TEST_F(TrackLibraryTest, QueryOverNoRowsIsAtEndWithItsColumnCount) {
  LibraryQuery cursor =
      library.query("SELECT id, name, bpm FROM t WHERE id = ?1", {std::int64_t{7}});
  // query has already made the first step, so an empty result is at its end before any call to
  // next.
  EXPECT_TRUE(cursor.atEnd());
  EXPECT_EQ(cursor.columnCount(), 3);
}

TEST_F(TrackLibraryTest, CursorReadsRowsNullsAndRealsInSqliteTextForm) {
  library.execute("INSERT INTO t (name, bpm) VALUES ('a', 128.0), (NULL, 128.5), ('c', NULL)");
  LibraryQuery cursor = library.query("SELECT name, bpm FROM t ORDER BY id");
  ASSERT_FALSE(cursor.atEnd());
  EXPECT_EQ(cursor.text(0), std::optional<std::string_view>("a"));
  // A REAL keeps its decimal point in text form, so a whole 128 reads as "128.0".
  EXPECT_EQ(cursor.text(1), std::optional<std::string_view>("128.0"));
  cursor.next();
  // text tells NULL apart by returning no value, while textOrEmpty turns it into an empty text.
  EXPECT_EQ(cursor.text(0), std::nullopt);
  EXPECT_EQ(cursor.textOrEmpty(0), "");
  EXPECT_EQ(cursor.textOrEmpty(1), "128.5");
  cursor.next();
  EXPECT_EQ(cursor.text(1), std::nullopt);
  // With two columns the valid indexes are 0 and 1, so both sides of the range are tried.
  expectRaises([&] { cursor.text(2); }, 1000,
               "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  expectRaises([&] { cursor.text(-1); }, 1000,
               "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  cursor.next();
  EXPECT_TRUE(cursor.atEnd());
}

TEST_F(TrackLibraryTest, MovedFromCursorHasNoStatement) {
  library.execute("INSERT INTO t (name) VALUES ('a'), ('b')");
  LibraryQuery first = library.query("SELECT name FROM t ORDER BY id");
  // The new cursor takes over the running statement at its current row, without starting it again.
  LibraryQuery second = std::move(first);
  EXPECT_EQ(second.textOrEmpty(0), "a");
  const std::string nullVm = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
  // NOLINTBEGIN(bugprone-use-after-move): what a moved-from query does is the point here
  expectRaises([&] { first.atEnd(); }, 1000, nullVm);
  expectRaises([&] { first.next(); }, 1000, nullVm);
  expectRaises([&] { first.text(0); }, 1000, nullVm);
  expectRaises([&] { first.columnCount(); }, 1000, nullVm);
  // NOLINTEND(bugprone-use-after-move)
  // A statement still running on t keeps it from being dropped; assigning over the cursor
  // finishes that statement.
  expectRaises([&] { library.execute("DROP TABLE t"); }, 6,
               "SQLITE_LOCKED[6]: database table is locked");
  // The new statement doesn't read t, so once the old one is finished nothing holds the table and
  // the DROP below succeeds.
  second = library.query("SELECT 1");
  EXPECT_EQ(second.textOrEmpty(0), "1");
  library.execute("DROP TABLE t");
  // A cursor made without a query answers like one that was moved from.
  LibraryQuery empty;
  expectRaises([&] { empty.atEnd(); }, 1000, nullVm);
}

TEST_F(TrackLibraryTest, UpdateThroughQueryChangesRowsAndIsAtEnd) {
  library.execute("INSERT INTO t (name) VALUES ('a'), ('b')");
  // The first step made by query runs the whole UPDATE. It yields no rows, so the cursor is at its
  // end at once.
  LibraryQuery cursor = library.query("UPDATE t SET bpm = 9");
  EXPECT_TRUE(cursor.atEnd());
  EXPECT_EQ(library.queryInt("SELECT count(*) FROM t WHERE bpm = 9"), 2);
}

TEST_F(TrackLibraryTest, QueryIntReadsTheLeadingWholeNumberOrRaises) {
  EXPECT_EQ(library.queryInt("SELECT count(*) FROM t"), 0);
  // The value is read as text: the blank is skipped, the sign kept, and reading stops at the a. In
  // the same way 7.9 gives 7, and a text without leading digits gives 0.
  EXPECT_EQ(library.queryInt("SELECT ' -12abc'"), -12);
  EXPECT_EQ(library.queryInt("SELECT 'abc'"), 0);
  EXPECT_EQ(library.queryInt("SELECT 7.9"), 7);
  EXPECT_EQ(library.queryInt("SELECT NULL"), 0);
  // The table is empty, so there is no first row to read. That raises, unlike a row holding NULL,
  // which reads as 0.
  expectRaises([&] { library.queryInt("SELECT id FROM t"); }, 1000,
               "CPPSQLITE_ERROR[1000]: Invalid scalar query");
  expectRaises([&] { library.queryInt("UPDATE t SET bpm = 1"); }, 1000,
               "CPPSQLITE_ERROR[1000]: Invalid scalar query");
}

TEST_F(TrackLibraryTest, FailingStepRaisesTheCodeAndTheConnectionText) {
  library.execute("CREATE TABLE u (v INTEGER UNIQUE)");
  library.execute("INSERT INTO u VALUES (1)");
  expectRaises([&] { library.execute("INSERT INTO u VALUES (?1)", {std::int64_t{1}}); }, 19,
               "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: u.v");
  // Here query does carry SQLite's text, because the statement was prepared and failed in its
  // first step; a missing table fails earlier and leaves the detail empty.
  expectRaises([&] { library.query("INSERT INTO u VALUES (1)"); }, 19,
               "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: u.v");
  // A step that fails on a later row: the cursor delivered the first rows, then raises.
  LibraryQuery cursor = library.query(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
      "SELECT CASE WHEN i < 3 THEN i ELSE abs(-9223372036854775807 - 1) END FROM n");
  EXPECT_EQ(cursor.textOrEmpty(0), "1");
  cursor.next();
  EXPECT_EQ(cursor.textOrEmpty(0), "2");
  // For i = 3 the query takes abs of the smallest 64-bit integer. Its positive counterpart doesn't
  // fit in 64 bits, so SQLite raises an error on the third row.
  expectRaises([&] { cursor.next(); }, 1, "SQLITE_ERROR[1]: integer overflow");
  // The failed step also ends the statement, so the cursor now answers like an empty one and can't
  // be read further.
  expectRaises([&] { cursor.atEnd(); }, 1000,
               "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST(TrackLibraryLockTest, StatementsOnALockedLibraryFailBusyAfterTheTimeoutAndRecover) {
  TempDir dir;
  const std::string path = (dir / "bpm.db").string();
  // A short wait, as each refused call below first waits it out.
  TrackLibrary library(std::chrono::milliseconds(50));
  library.open(path);
  library.execute("CREATE TABLE t (a)");
  RawConnection other(path);
  // The exclusive transaction of the second connection shuts out reads as well as writes.
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  const std::string busy = std::string("SQLITE_BUSY[5]: ") + kLibraryBusyText;
  expectRaises([&] { library.execute("INSERT INTO t VALUES (?1)", {std::int64_t{1}}); }, 5, busy);
  expectRaises([&] { library.query("SELECT * FROM t"); }, 5, busy);
  expectRaises([&] { library.execute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"); }, 5,
               busy);
  // Even an empty action fails, so the lock is taken when the transaction begins and not at its
  // first write.
  expectRaises([&] { library.inTransaction([] {}); }, 5, busy);
  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  library.execute("INSERT INTO t VALUES (?1)", {std::int64_t{1}});
  // One row is the insert after the COMMIT, so none of the refused inserts got in.
  EXPECT_EQ(library.queryInt("SELECT count(*) FROM t"), 1);
}

// A library that another program holds: a thread with a short wait (the window thread) is told at
// once, even while a worker waits its long wait for the same library; the worker's statement goes
// through as soon as the other program lets go.
TEST(TrackLibraryLockTest, AShortWaitIsAnsweredAtOnceWhileAWorkerWaitsItsLongOne) {
  TempDir dir;
  const std::string path = (dir / "bpm.db").string();
  // Far longer than the test should run, so a reader that had to wait behind the worker would be
  // noticed.
  TrackLibrary library(std::chrono::minutes(10));
  library.open(path);
  library.execute("CREATE TABLE t (a)");
  RawConnection other(path);
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);

  // Atomic because the main thread reads it while the worker may still run. The error text is a
  // plain string and is read after join.
  std::atomic<bool> workerDone{false};
  std::string workerError;
  std::thread worker([&] {
    try {
      // Blocks here while the other connection holds the file, waiting the library's ten minutes.
      library.inTransaction(
          [&] { library.execute("INSERT INTO t VALUES (?1)", {std::int64_t{7}}); });
    } catch (const CppSQLite3Exception& e) {
      workerError = e.message();
    }
    workerDone = true;
  });
  std::thread windowThread([&] {
    // The limit belongs to the calling thread, so the worker on the same library keeps its long
    // wait.
    limitBusyWaitOnThisThread(std::chrono::milliseconds(100));
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      try {
        library.queryInt("SELECT count(*) FROM t");
        ADD_FAILURE() << "read a library another program holds";
      } catch (const CppSQLite3Exception& e) {
        EXPECT_TRUE(e.isLockError()) << e.message();
        EXPECT_NE(e.message().find("locked by another program"), std::string::npos) << e.message();
      }
    }
  });
  // Joined before the COMMIT below: with the lock gone, the reads would succeed and count as
  // failures.
  windowThread.join();
  EXPECT_FALSE(workerDone) << "the window thread was answered only after the worker gave up";
  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  worker.join();
  EXPECT_EQ(workerError, "");
  // The 7 is the worker's row, written once the lock was released.
  EXPECT_EQ(library.queryInt("SELECT a FROM t"), 7);
}

// One connection, many threads: writers insert while readers walk cursors that stay open across
// other threads' statements.
TEST(TrackLibraryThreadsTest, ConnectionIsSharedByThreadsWithOpenCursors) {
  TempDir dir;
  TrackLibrary library;
  library.open((dir / "bpm.db").string());
  library.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
  // Stores the values 1 to 500 in one transaction. These are the rows the readers count.
  library.execute(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO t (v) SELECT i FROM n; COMMIT");
  // Threads add to this counter instead of using gtest checks, and it is compared once they have
  // ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    // w is captured by value because the loop changes it while the thread may still be running.
    threads.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        try {
          // Writers store 1000 to 1003, above the readers' limit of 500, so their rows never
          // change what a reader should see.
          library.execute("INSERT INTO t (v) VALUES (?1)", {std::int64_t{1000 + w}});
        } catch (const CppSQLite3Exception&) {
          ++failures;
        }
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        try {
          // The cursor stays open while other threads run statements on the same connection, and
          // must still deliver exactly its 500 rows.
          LibraryQuery cursor = library.query("SELECT v FROM t WHERE v <= 500 ORDER BY id");
          int seen = 0;
          while (!cursor.atEnd()) {
            ++seen;
            cursor.next();
          }
          if (seen != 500) ++failures;
        } catch (const CppSQLite3Exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 500 rows from the start plus 4 writers with 100 inserts each make 900, so no insert was lost.
  EXPECT_EQ(library.queryInt("SELECT count(*) FROM t"), 900);
}

}  // namespace
}  // namespace pulsewright::library
