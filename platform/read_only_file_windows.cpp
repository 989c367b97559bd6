/*
 * Opens a disk file by its wide name and reads it with the offset carried in each request. The
 * name's attributes are checked before opening and the handle's type after it; the handle is
 * stored only when both pass, so a refused file leaves the object closed.
 */
#include <windows.h>

#include <algorithm>

#include "platform/read_only_file.h"
#include "platform/utf16.h"

namespace pulsewright::platform {

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
  const std::wstring name = widen(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return;
  // Others may read, write, rename or delete the file meanwhile, as they may on Linux.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER length{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) || length.QuadPart < 0) {
    CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = static_cast<std::uint64_t>(length.QuadPart);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::size_t ReadOnlyFile::readAt(std::uint64_t offset, void* into, std::size_t count) const {
  if (handle_ == kClosed) return 0;
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = offset + done;
    // The handle was opened without FILE_FLAG_OVERLAPPED, so this only names the start and
    // ReadFile still returns when the read is done.
    OVERLAPPED position{};
    // The offset goes in as two 32-bit halves: 0x100000002 becomes Offset 2 and OffsetHigh 1.
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    // ReadFile counts in 32 bits, so a round asks for at most 1 GiB.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), bytes + done, want, &got, &position)) {
      // A read that starts at the end fails with this code; it is the normal end, so the bytes so
      // far count.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return 0;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace pulsewright::platform
