/*
 * Adds the read-only attribute to the file's existing ones, checks that it really keeps a writer
 * out, and clears it again on destruction.
 */
#include <windows.h>

#include "platform/utf16.h"
#include "tests/support/read_only_file.h"

namespace pulsewright::test {

ReadOnlyFile::ReadOnlyFile(std::string path) : path_(std::move(path)) {
  const std::wstring name = platform::widen(path_);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  ok_ = attributes != INVALID_FILE_ATTRIBUTES &&
        SetFileAttributesW(name.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
  // Under Wine run by root the attribute stops nobody: found by trying to open the file to write.
  if (ok_) {
    // OPEN_EXISTING neither creates nor truncates the file, so the check leaves its content alone.
    HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer != INVALID_HANDLE_VALUE) {
      CloseHandle(writer);
      ok_ = false;
    }
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  const std::wstring name = platform::widen(path_);
  // Read afresh so that other attributes changed meanwhile are kept. The bit is cleared even when
  // ok_ is false, as the constructor may have set it before its check failed.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

}  // namespace pulsewright::test
