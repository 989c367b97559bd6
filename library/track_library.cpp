#include "library/track_library.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <thread>

#include "core/c_format.h"

namespace pulsewright::library {

namespace {

// Holds the connection's own (recursive) mutex so that a failing call and the error text read
// after it belong together even while other threads use the connection. Never held across the
// rows of a cursor, only across one call into SQLite and the reading of its outcome.
class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3* connection) : mutex_(sqlite3_db_mutex(connection)) {
    sqlite3_mutex_enter(mutex_);
  }
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// How long one attempt of a statement waits (SQLite's busy time-out, inside the connection's
// lock) before the lock is let go and the attempt is made again.
constexpr int kBusyMomentMs = 20;
constexpr std::chrono::milliseconds kBusyPause{10};  // between attempts, out of the lock
constexpr std::chrono::milliseconds kCommitWait{1000};

thread_local std::chrono::milliseconds threadBusyWait{0};

std::chrono::milliseconds busyWaitFor(std::chrono::milliseconds libraryWait) {
  return threadBusyWait > std::chrono::milliseconds(0) ? threadBusyWait : libraryWait;
}

// Waits for another connection's lock to go, one attempt at a time, until the wait is spent.
class BusyWait {
 public:
  explicit BusyWait(std::chrono::milliseconds wait)
      : deadline_(std::chrono::steady_clock::now() + wait) {}
  // After a busy attempt: true (having paused) when another attempt may be made.
  bool again() const {
    if (std::chrono::steady_clock::now() >= deadline_) return false;
    std::this_thread::sleep_for(kBusyPause);
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
};

[[noreturn]] void raiseBusy(int code) { throw CppSQLite3Exception(code, kLibraryBusyText); }

// Another connection holds the library locked. (SQLITE_LOCKED is this connection's own conflict
// between its statements, which waiting would not end.)
bool isBusyCode(int code) { return (code & 0xFF) == SQLITE_BUSY; }

[[noreturn]] void raiseLayerError(const char* detail) {
  throw CppSQLite3Exception(kLayerErrorCode, detail);
}

// SQLite reads a length-limited text; an empty view may carry a null pointer, which SQLite
// would bind as NULL, so empty text is bound from a real empty string.
int bindOne(sqlite3_stmt* statement, int index, const SqlValue& value) {
  // One overload for each alternative of SqlValue; a type added there needs its binding here.
  struct Binder {
    sqlite3_stmt* statement;
    int index;
    int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
    int operator()(std::int64_t number) const {
      return sqlite3_bind_int64(statement, index, number);
    }
    int operator()(double number) const { return sqlite3_bind_double(statement, index, number); }
    int operator()(std::string_view text) const {
      // Checked before the cast to int: a negative length would make SQLite read up to a NUL
      // instead.
      if (text.size() > static_cast<std::size_t>(INT_MAX)) return SQLITE_TOOBIG;
      const char* bytes = text.data() != nullptr ? text.data() : "";
      // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's buffer may go before
      // the statement is stepped.
      return sqlite3_bind_text(statement, index, bytes, static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    }
  };
  return std::visit(Binder{statement, index}, value);
}

// Prepares one statement and binds its parameters; raises on failure with the given detail
// policy (queries carry no detail for a failed preparation, executions carry SQLite's text).
// Prepares the first statement of text (raw stays null for blanks or a comment) and says where
// the next one starts. Preparing reads the schema, which a lock held elsewhere can keep from it:
// that is waited for as a step is (stepOrRaise).
void prepareFirst(sqlite3* connection, std::string_view text, bool detailOnFailure,
                  std::chrono::milliseconds busyWait, sqlite3_stmt*& raw, const char*& tail) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw CppSQLite3Exception(SQLITE_TOOBIG, "");
  const BusyWait wait(busyWait);
  for (;;) {
    int rc;
    bool inTransaction;
    {
      ConnectionLock lock(connection);
      rc = sqlite3_prepare_v2(connection, text.data(), static_cast<int>(text.size()), &raw, &tail);
      if (rc == SQLITE_OK) return;
      sqlite3_finalize(raw);
      raw = nullptr;
      if (!isBusyCode(rc))
        throw CppSQLite3Exception(rc, detailOnFailure ? sqlite3_errmsg(connection) : "");
      inTransaction = sqlite3_get_autocommit(connection) == 0;
    }
    if (inTransaction || !wait.again()) raiseBusy(rc);
  }
}

detail::StatementHandle prepare(sqlite3* connection, std::string_view text, SqlParams params,
                                bool detailOnPrepareFailure, std::chrono::milliseconds busyWait) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  prepareFirst(connection, text, detailOnPrepareFailure, busyWait, raw, tail);
  detail::StatementHandle statement(raw);
  if (!statement) {
    // Text without any statement (blank or only a comment).
    throw CppSQLite3Exception(SQLITE_MISUSE, detailOnPrepareFailure ? "empty statement" : "");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int rc = bindOne(statement.get(), static_cast<int>(i + 1), params[i]);
    if (rc != SQLITE_OK) {
      ConnectionLock lock(connection);
      throw CppSQLite3Exception(rc, sqlite3_errmsg(connection));
    }
  }
  return statement;
}

// Finishes a statement whose step failed and raises with the code finishing reports and the
// connection's error text (plain words for a library locked elsewhere).
[[noreturn]] void raiseStepFailure(sqlite3* connection, detail::StatementHandle statement,
                                   int stepCode) {
  ConnectionLock lock(connection);
  int code = sqlite3_finalize(statement.release());
  if (code == SQLITE_OK) code = stepCode;
  if (isBusyCode(code)) raiseBusy(code);
  throw CppSQLite3Exception(code, sqlite3_errmsg(connection));
}

// Steps a statement. Its first step, when another connection holds the library locked, is made
// again from the start until the wait is spent, the connection's lock let go in between so that
// other threads' statements go on. Inside a transaction (whose caller holds the lock) and after
// the first row, a busy step fails at once. Returns SQLITE_ROW or SQLITE_DONE; raises otherwise.
int stepOrRaise(sqlite3* connection, detail::StatementHandle& statement, bool first,
                std::chrono::milliseconds busyWait) {
  const BusyWait wait(busyWait);
  for (;;) {
    int rc;
    bool retry;
    {
      ConnectionLock lock(connection);
      rc = sqlite3_step(statement.get());
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
      retry = first && isBusyCode(rc) && sqlite3_get_autocommit(connection) != 0;
      if (retry) sqlite3_reset(statement.get());
    }
    if (!retry || !wait.again()) raiseStepFailure(connection, std::move(statement), rc);
  }
}

// COMMIT waits for readers elsewhere to finish; the transaction stays open meanwhile, and so does
// the connection's lock (another thread's statement would fall inside it), so that wait is short.
void commit(sqlite3* connection, std::chrono::milliseconds busyWait) {
  const BusyWait wait(std::min(busyWait, kCommitWait));
  for (;;) {
    const int rc = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if (!isBusyCode(rc)) throw CppSQLite3Exception(rc, sqlite3_errmsg(connection));
    if (!wait.again()) raiseBusy(rc);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int code, std::string_view detail) : code_(code) {
  // For example, code 5 with the detail "database is locked" gives "SQLITE_BUSY[5]: database is
  // locked".
  message_ = codeName(code);
  message_ += '[';
  message_ += std::to_string(code);
  message_ += "]: ";
  message_ += detail;
}

const char* CppSQLite3Exception::codeName(int code) noexcept {
  switch (code) {
    case SQLITE_OK: return "SQLITE_OK";
    case SQLITE_ERROR: return "SQLITE_ERROR";
    case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
    case SQLITE_PERM: return "SQLITE_PERM";
    case SQLITE_ABORT: return "SQLITE_ABORT";
    case SQLITE_BUSY: return "SQLITE_BUSY";
    case SQLITE_LOCKED: return "SQLITE_LOCKED";
    case SQLITE_NOMEM: return "SQLITE_NOMEM";
    case SQLITE_READONLY: return "SQLITE_READONLY";
    case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
    case SQLITE_IOERR: return "SQLITE_IOERR";
    case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
    case SQLITE_FULL: return "SQLITE_FULL";
    case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY: return "SQLITE_EMPTY";
    case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
    case SQLITE_MISUSE: return "SQLITE_MISUSE";
    case SQLITE_NOLFS: return "SQLITE_NOLFS";
    case SQLITE_AUTH: return "SQLITE_AUTH";
    case SQLITE_FORMAT: return "SQLITE_FORMAT";
    case SQLITE_RANGE: return "SQLITE_RANGE";
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case kLayerErrorCode: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
  }
}

bool CppSQLite3Exception::isLockError() const noexcept {
  return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED;
}

const char* CppSQLite3Exception::codeText(int code) noexcept { return sqlite3_errstr(code); }

void detail::StatementDeleter::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

void detail::ConnectionDeleter::operator()(sqlite3* connection) const noexcept {
  // With statements still unfinalized, sqlite3_close_v2 defers the actual closing until the last
  // of them is finalized, where sqlite3_close would refuse.
  sqlite3_close_v2(connection);
}

// ---------------------------------------------------------------------------------------------
// LibraryQuery

LibraryQuery::LibraryQuery(sqlite3* connection, detail::StatementHandle statement,
                           std::chrono::milliseconds busyWait)
    : connection_(connection),
      statement_(std::move(statement)),
      atEnd_(false) {
  const int columns = sqlite3_column_count(statement_.get());
  atEnd_ = stepOrRaise(connection_, statement_, true, busyWait) == SQLITE_DONE;
  columnCount_ = columns;
}

// The handle is null in a default-made or moved-from cursor, and after a failed step.
void LibraryQuery::requireStatement() const {
  if (!statement_) raiseLayerError("Null Virtual Machine pointer");
}

void LibraryQuery::step() {
  atEnd_ = true;  // stays so when the step raises
  atEnd_ = stepOrRaise(connection_, statement_, false, std::chrono::milliseconds(0)) == SQLITE_DONE;
}

bool LibraryQuery::atEnd() const {
  requireStatement();
  return atEnd_;
}

// Call this only while atEnd() is false: SQLite starts a finished statement over when it is
// stepped again.
void LibraryQuery::next() {
  requireStatement();
  step();
}

std::optional<std::string_view> LibraryQuery::text(int column) const {
  requireStatement();
  // SQLite's result for a column out of range is undefined, so the range is checked first; three
  // columns accept 0 to 2.
  if (column < 0 || column >= columnCount_) raiseLayerError("Invalid field index requested");
  // Text first, then its length: the order SQLite documents for a stable result.
  const unsigned char* bytes = sqlite3_column_text(statement_.get(), column);
  if (bytes == nullptr) return std::nullopt;
  // Taking the length from SQLite keeps text that contains a NUL whole.
  const int length = sqlite3_column_bytes(statement_.get(), column);
  return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::string LibraryQuery::textOrEmpty(int column) const {
  const auto value = text(column);
  return value ? std::string(*value) : std::string();
}

int LibraryQuery::columnCount() const {
  requireStatement();
  return columnCount_;
}

// ---------------------------------------------------------------------------------------------
// TrackLibrary

void limitBusyWaitOnThisThread(std::chrono::milliseconds wait) { threadBusyWait = wait; }

TrackLibrary::TrackLibrary(std::chrono::milliseconds busyTimeout) : busyTimeout_(busyTimeout) {}

void TrackLibrary::open(const std::string& path) {
  close();
  // SQLite is built to read "file:" names as URIs; a path is always a path here.
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  detail::ConnectionHandle connection(raw);
  if (rc != SQLITE_OK) {
    throw CppSQLite3Exception(rc,
                              connection ? sqlite3_errmsg(connection.get()) : sqlite3_errstr(rc));
  }
  // A moment per attempt: the rest of the wait is spent out of the connection's lock.
  sqlite3_busy_timeout(connection.get(), static_cast<int>(std::min<std::int64_t>(
                                             busyTimeout_.count(), kBusyMomentMs)));
  connection_ = std::move(connection);
}

bool TrackLibrary::isReadOnly() const noexcept {
  return connection_ && sqlite3_db_readonly(connection_.get(), "main") == 1;
}

void TrackLibrary::close() noexcept { connection_.reset(); }

sqlite3* TrackLibrary::requireOpen() const {
  if (!connection_) raiseLayerError("Database not open");
  return connection_.get();
}

int TrackLibrary::execute(std::string_view statement) {
  sqlite3* connection = requireOpen();
  const std::chrono::milliseconds busyWait = busyWaitFor(busyTimeout_);
  int changes = 0;
  // One statement at a time, as sqlite3_exec runs them, so that a busy one is tried again alone.
  while (!statement.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    prepareFirst(connection, statement, true, busyWait, raw, tail);
    detail::StatementHandle prepared(raw);
    statement.remove_prefix(static_cast<std::size_t>(tail - statement.data()));
    if (!prepared) continue;  // blanks or a comment
    bool first = true;
    while (stepOrRaise(connection, prepared, first, busyWait) == SQLITE_ROW) first = false;
    ConnectionLock lock(connection);
    changes = sqlite3_changes(connection);
  }
  return changes;
}

int TrackLibrary::execute(std::string_view statement, SqlParams params) {
  sqlite3* connection = requireOpen();
  const std::chrono::milliseconds busyWait = busyWaitFor(busyTimeout_);
  detail::StatementHandle prepared = prepare(connection, statement, params, true, busyWait);
  bool first = true;
  while (stepOrRaise(connection, prepared, first, busyWait) == SQLITE_ROW) first = false;
  ConnectionLock lock(connection);
  return sqlite3_changes(connection);
}

LibraryQuery TrackLibrary::query(std::string_view statement, SqlParams params) {
  sqlite3* connection = requireOpen();
  const std::chrono::milliseconds busyWait = busyWaitFor(busyTimeout_);
  return LibraryQuery(connection, prepare(connection, statement, params, false, busyWait),
                      busyWait);
}

// A NULL value is not an error: it is read as empty text and gives 0. The cursor ends with this
// call, so its statement does not linger.
int TrackLibrary::queryInt(std::string_view statement, SqlParams params) {
  LibraryQuery cursor = query(statement, params);
  if (cursor.atEnd() || cursor.columnCount() < 1) raiseLayerError("Invalid scalar query");
  return core::readWhole(cursor.textOrEmpty(0));
}

void TrackLibrary::inTransaction(const std::function<void()>& body) {
  sqlite3* connection = requireOpen();
  // The connection is held from BEGIN on (recursive: body's own statements still run), so BEGIN
  // waits for a lock held elsewhere with the connection let go between attempts.
  std::optional<ConnectionLock> lock;
  const BusyWait wait(busyWaitFor(busyTimeout_));
  for (;;) {
    lock.emplace(connection);
    const int rc = sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if (!isBusyCode(rc)) throw CppSQLite3Exception(rc, sqlite3_errmsg(connection));
    lock.reset();
    if (!wait.again()) raiseBusy(rc);
  }
  try {
    body();
    commit(connection, busyWaitFor(busyTimeout_));
  } catch (...) {
    if (sqlite3_get_autocommit(connection) == 0)
      sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace pulsewright::library
