#pragma once
// The owner of a file handle from CreateFileW (INVALID_HANDLE_VALUE when none), for the Windows
// halves of platform/ only.

#include <windows.h>

#include <utility>

namespace pulsewright::platform {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  // False when the system could not close it (for a written file: its data may be lost).
  bool close() {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace pulsewright::platform
