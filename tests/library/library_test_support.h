#pragma once
// Helpers shared by the library tests: libraries in temporary folders and plain views of rows.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "library/schema.h"
#include "library/track_library.h"
#include "tests/support/read_only_file.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::test {

// Every column of every row as text; SQL NULL reads "<null>".
inline std::vector<std::vector<std::string>> rowsOf(library::TrackLibrary& library,
                                                    const std::string& statement) {
  std::vector<std::vector<std::string>> rows;
  library::LibraryQuery cursor = library.query(statement);
  while (!cursor.atEnd()) {
    std::vector<std::string> row;
    for (int c = 0; c < cursor.columnCount(); ++c) {
      const auto value = cursor.text(c);
      row.push_back(value ? std::string(*value) : "<null>");
    }
    rows.push_back(std::move(row));
    cursor.next();
  }
  return rows;
}

// A second, independent connection to a library file, as another program would hold it.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
  }
  // Runs statements; returns SQLite's result code.
  int exec(const std::string& sql) {
    return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3* get() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace pulsewright::test
