#pragma once
// Makes a file read-only for this process while the guard lives. On Linux: its permission bits,
// and for root, whom permission bits do not stop, the file system's immutable attribute; ok() is
// false when the file could not be made read-only (root on a file system without the attribute).
// On Windows: the read-only attribute, which stops every writer; ok() is false when a writer can
// still open the file (Wine run by root).

#include <string>

namespace pulsewright::test {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace pulsewright::test
