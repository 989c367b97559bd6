#include "library/track_library.h"

#include <sqlite3.h>

#include <climits>
#include <string>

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

[[noreturn]] void raiseLayerError(const char* detail) {
  throw CppSQLite3Exception(kLayerErrorCode, detail);
}

struct ExecMessageDeleter {
  void operator()(char* text) const noexcept { sqlite3_free(text); }
};

// SQLite reads a length-limited text; an empty view may carry a null pointer, which SQLite
// would bind as NULL, so empty text is bound from a real empty string.
int bindOne(sqlite3_stmt* statement, int index, const SqlValue& value) {
  struct Binder {
    sqlite3_stmt* statement;
    int index;
    int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
    int operator()(std::int64_t number) const {
      return sqlite3_bind_int64(statement, index, number);
    }
    int operator()(double number) const { return sqlite3_bind_double(statement, index, number); }
    int operator()(std::string_view text) const {
      if (text.size() > static_cast<std::size_t>(INT_MAX)) return SQLITE_TOOBIG;
      const char* bytes = text.data() != nullptr ? text.data() : "";
      return sqlite3_bind_text(statement, index, bytes, static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    }
  };
  return std::visit(Binder{statement, index}, value);
}

// Prepares one statement and binds its parameters; raises on failure with the given detail
// policy (queries carry no detail for a failed preparation, executions carry SQLite's text).
detail::StatementHandle prepare(sqlite3* connection, std::string_view text, SqlParams params,
                                bool detailOnPrepareFailure) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw CppSQLite3Exception(SQLITE_TOOBIG, "");
  sqlite3_stmt* raw = nullptr;
  {
    ConnectionLock lock(connection);
    const int rc =
        sqlite3_prepare_v2(connection, text.data(), static_cast<int>(text.size()), &raw, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      throw CppSQLite3Exception(rc, detailOnPrepareFailure ? sqlite3_errmsg(connection) : "");
    }
  }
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
// connection's error text.
[[noreturn]] void raiseStepFailure(sqlite3* connection, detail::StatementHandle statement,
                                   int stepCode) {
  ConnectionLock lock(connection);
  int code = sqlite3_finalize(statement.release());
  if (code == SQLITE_OK) code = stepCode;
  throw CppSQLite3Exception(code, sqlite3_errmsg(connection));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int code, std::string_view detail) : code_(code) {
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
  sqlite3_close_v2(connection);
}

// ---------------------------------------------------------------------------------------------
// LibraryQuery

LibraryQuery::LibraryQuery(sqlite3* connection, detail::StatementHandle statement)
    : connection_(connection),
      statement_(std::move(statement)),
      atEnd_(false) {
  step();
  columnCount_ = sqlite3_column_count(statement_.get());
}

void LibraryQuery::requireStatement() const {
  if (!statement_) raiseLayerError("Null Virtual Machine pointer");
}

void LibraryQuery::step() {
  int rc;
  {
    ConnectionLock lock(connection_);
    rc = sqlite3_step(statement_.get());
  }
  if (rc == SQLITE_DONE) {
    atEnd_ = true;
  } else if (rc == SQLITE_ROW) {
    atEnd_ = false;
  } else {
    atEnd_ = true;
    raiseStepFailure(connection_, std::move(statement_), rc);
  }
}

bool LibraryQuery::atEnd() const {
  requireStatement();
  return atEnd_;
}

void LibraryQuery::next() {
  requireStatement();
  step();
}

std::optional<std::string_view> LibraryQuery::text(int column) const {
  requireStatement();
  if (column < 0 || column >= columnCount_) raiseLayerError("Invalid field index requested");
  // Text first, then its length: the order SQLite documents for a stable result.
  const unsigned char* bytes = sqlite3_column_text(statement_.get(), column);
  if (bytes == nullptr) return std::nullopt;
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
  const auto millis = busyTimeout_.count();
  sqlite3_busy_timeout(connection.get(), millis > INT_MAX ? INT_MAX : static_cast<int>(millis));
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
  const std::string text(statement);  // sqlite3_exec reads a NUL-terminated text
  ConnectionLock lock(connection);
  char* rawMessage = nullptr;
  const int rc = sqlite3_exec(connection, text.c_str(), nullptr, nullptr, &rawMessage);
  std::unique_ptr<char, ExecMessageDeleter> message(rawMessage);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, message ? message.get() : "");
  return sqlite3_changes(connection);
}

int TrackLibrary::execute(std::string_view statement, SqlParams params) {
  sqlite3* connection = requireOpen();
  detail::StatementHandle prepared = prepare(connection, statement, params, true);
  ConnectionLock lock(connection);
  int rc;
  while ((rc = sqlite3_step(prepared.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) raiseStepFailure(connection, std::move(prepared), rc);
  return sqlite3_changes(connection);
}

LibraryQuery TrackLibrary::query(std::string_view statement, SqlParams params) {
  sqlite3* connection = requireOpen();
  return LibraryQuery(connection, prepare(connection, statement, params, false));
}

int TrackLibrary::queryInt(std::string_view statement, SqlParams params) {
  LibraryQuery cursor = query(statement, params);
  if (cursor.atEnd() || cursor.columnCount() < 1) raiseLayerError("Invalid scalar query");
  return core::readWhole(cursor.textOrEmpty(0));
}

void TrackLibrary::inTransaction(const std::function<void()>& body) {
  sqlite3* connection = requireOpen();
  ConnectionLock lock(connection);  // recursive: body's own statements still run
  execute("BEGIN IMMEDIATE");
  try {
    body();
    execute("COMMIT");
  } catch (...) {
    if (sqlite3_get_autocommit(connection) == 0)
      sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace pulsewright::library
