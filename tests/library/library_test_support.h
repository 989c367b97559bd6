#pragma once
// Helpers shared by the library tests: libraries in temporary folders and plain views of rows.

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "library/schema.h"
#include "library/track_library.h"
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

// Makes a file read-only for this process while the guard lives: its permission bits, and for
// root, whom permission bits do not stop, the file system's immutable attribute. ok() is false
// when the file could not be made read-only (root on a file system without the attribute).
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
    ::chmod(path_.c_str(), 0444);
    if (::geteuid() != 0) {
      ok_ = true;
      return;
    }
    ok_ = setImmutable(true);
  }
  ~ReadOnlyFile() {
    if (::geteuid() == 0 && ok_) setImmutable(false);
    ::chmod(path_.c_str(), 0644);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool ok() const { return ok_; }

 private:
  bool setImmutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string path_;
  bool ok_ = false;
};

}  // namespace pulsewright::test
