#pragma once
// The track library's database layer: one SQLite connection (`TrackLibrary`), a forward-only
// cursor over the rows of one statement (`LibraryQuery`) and the one error every failure raises
// (`CppSQLite3Exception`).
//
// Threads: the connection is opened in SQLite's serialized mode, so `execute`, `query` and
// `queryInt` may be called from the window thread and from workers at the same time. No lock is
// held across the rows of a cursor: a worker may keep its cursor while the window thread runs
// statements of its own. A `LibraryQuery` belongs to the thread that made it.
//
// Values: every text that comes from the page, a file or a tag reaches SQL only as a bound
// parameter (the overloads taking `SqlParams`). The overloads taking statement text alone are
// for constant statements.
//
// Lifetime: `open` once, before any statement; `close` (or destruction) only after every worker
// that uses the connection has been joined and every cursor is gone.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// SQLite's handles, only named here: sqlite3.h stays inside the library's sources.
struct sqlite3;
struct sqlite3_stmt;

namespace pulsewright::library {

// The code of the layer's own errors (closed library, bad column, empty scalar query).
inline constexpr int kLayerErrorCode = 1000;

class CppSQLite3Exception : public std::exception {
 public:
  // The message is formed once: "<code name>[<code>]: <detail>".
  CppSQLite3Exception(int code, std::string_view detail);

  int code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // Whether the statement failed on a lock another connection holds (SQLITE_BUSY, SQLITE_LOCKED).
  bool isLockError() const noexcept;

  // "SQLITE_OK" ... "SQLITE_DONE", "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for any other.
  static const char* codeName(int code) noexcept;
  // SQLite's own English text for a result code ("database is locked" for SQLITE_BUSY).
  static const char* codeText(int code) noexcept;

 private:
  int code_;
  std::string message_;
};

// One bound value. Text is copied by SQLite when bound, so the caller's buffer need not outlive
// the call.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;
using SqlParams = std::span<const SqlValue>;

namespace detail {
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const noexcept;  // sqlite3_finalize
};
struct ConnectionDeleter {
  void operator()(sqlite3* connection) const noexcept;  // sqlite3_close_v2
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementDeleter>;
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionDeleter>;
}  // namespace detail

// A forward-only cursor: stands on a row or is at end. Move-only; moving or destroying it
// finishes its statement and swallows any error from that.
class LibraryQuery {
 public:
  LibraryQuery() = default;
  LibraryQuery(LibraryQuery&&) noexcept = default;
  LibraryQuery& operator=(LibraryQuery&&) noexcept = default;
  LibraryQuery(const LibraryQuery&) = delete;
  LibraryQuery& operator=(const LibraryQuery&) = delete;
  ~LibraryQuery() = default;

  // Each of these raises "Null Virtual Machine pointer" when the cursor holds no statement.
  bool atEnd() const;
  // Steps to the next row; at end when there is none. A failing step finishes the statement and
  // raises with the code finishing reports and the connection's error text.
  void next();
  // The column's text (numbers in SQLite's text form, "128.0" for a whole real), or nullopt for
  // SQL NULL. Valid until the next `next()` or the end of the cursor. Raises "Invalid field index
  // requested" for a column outside 0..columnCount()-1.
  std::optional<std::string_view> text(int column) const;
  // The same, NULL read as empty text, copied.
  std::string textOrEmpty(int column) const;
  int columnCount() const;

 private:
  friend class TrackLibrary;
  LibraryQuery(sqlite3* connection, detail::StatementHandle statement,
               std::chrono::milliseconds busyWait);
  void requireStatement() const;
  void step();

  sqlite3* connection_ = nullptr;
  detail::StatementHandle statement_;
  bool atEnd_ = true;
  int columnCount_ = 0;
};

// The detail of the error a statement raises when another program (or another connection)
// holds the library locked longer than the statement may wait.
inline constexpr const char* kLibraryBusyText =
    "the track library is locked by another program; try again once that program lets it go";

// The longest a statement on the calling thread waits for a lock that another connection holds,
// in place of the busy time-out of the library it runs on; zero or less gives the busy time-out
// back. The window thread takes a short one: it answers the page, and a library that another
// program holds must not freeze it. Workers keep the busy time-out.
void limitBusyWaitOnThisThread(std::chrono::milliseconds wait);

class TrackLibrary {
 public:
  static constexpr std::chrono::milliseconds kDefaultBusyTimeout{60000};

  // The busy time-out is how long a statement waits for a lock held by another connection
  // before it fails with SQLITE_BUSY (and kLibraryBusyText). The wait is spent out of the
  // connection's own lock, a moment at a time, so that a statement that waits keeps no other
  // thread's statement waiting with it.
  explicit TrackLibrary(std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout);
  TrackLibrary(const TrackLibrary&) = delete;
  TrackLibrary& operator=(const TrackLibrary&) = delete;
  ~TrackLibrary() = default;

  // Opens (creating when missing) the database file for reading and writing, in serialized
  // mode, and applies the busy time-out. A file the system lets us only read opens read-only;
  // writes then fail with SQLITE_READONLY. Raises SQLite's code and text on failure, and the
  // library stays closed.
  void open(const std::string& path);
  void close() noexcept;
  bool isOpen() const noexcept { return static_cast<bool>(connection_); }
  // Whether the open library can only be read (the system let the file be opened only so).
  bool isReadOnly() const noexcept;
  std::chrono::milliseconds busyTimeout() const noexcept { return busyTimeout_; }

  // Constant statement text, possibly several statements separated by ";". Returns the rows
  // changed by the last of them.
  int execute(std::string_view statement);
  // One statement with bound parameters (?1, ?2 ... in order). Returns the rows it changed.
  int execute(std::string_view statement, SqlParams params);
  int execute(std::string_view statement, std::initializer_list<SqlValue> params) {
    return execute(statement, SqlParams(params.begin(), params.size()));
  }

  // Prepares the first statement of the text, binds the parameters and steps once: the cursor
  // stands on the first row, or is at end. A failed preparation raises SQLite's code with an
  // empty detail.
  LibraryQuery query(std::string_view statement, SqlParams params = {});
  LibraryQuery query(std::string_view statement, std::initializer_list<SqlValue> params) {
    return query(statement, SqlParams(params.begin(), params.size()));
  }

  // The first column of the first row read as a whole number (leading decimal digits, 0 when
  // none); raises "Invalid scalar query" when there is no row or no column.
  int queryInt(std::string_view statement, SqlParams params = {});

  // Runs body as one transaction: all of its statements take effect or none does. The
  // connection is held for the whole of it, so no other thread's statement falls inside (nor is
  // rolled back with it). When body raises, the transaction is rolled back and the exception
  // goes on; a failing BEGIN or COMMIT raises CppSQLite3Exception (a failed COMMIT rolls back).
  void inTransaction(const std::function<void()>& body);

 private:
  sqlite3* requireOpen() const;

  std::chrono::milliseconds busyTimeout_;
  detail::ConnectionHandle connection_;
};

}  // namespace pulsewright::library
