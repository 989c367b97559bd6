#pragma once
// A file opened for reading and nothing else, read at given offsets: no shared file position, so
// a read never needs a seek first, and the file can never be changed through it. Paths are UTF-8
// (wide on Windows, so names outside the ANSI code page open too).

#include <cstddef>
#include <cstdint>
#include <string>

namespace pulsewright::platform {

class ReadOnlyFile {
 public:
  // Opens path when it names a regular file; isOpen() is false when it does not, or when it cannot
  // be opened for reading. A folder, a pipe or a device is never opened: opening a pipe could block
  // and opening a device could act on it.
  explicit ReadOnlyFile(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool isOpen() const { return handle_ != kClosed; }
  // The file's length when it was opened.
  std::uint64_t size() const { return size_; }
  // Up to count bytes from offset into `into`; fewer at the end of the file, 0 on an error.
  std::size_t readAt(std::uint64_t offset, void* into, std::size_t count) const;

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor, or a HANDLE on Windows
  std::uint64_t size_ = 0;
};

}  // namespace pulsewright::platform
