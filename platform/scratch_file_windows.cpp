/*
 * Creates a file under a random name that was free, writes it through its handle and moves it over
 * its destination. The constructor taking a neighbouring path delegates to the one taking a name
 * start, which either sets the handle and path or records the failure. Both writing methods go
 * through writeAll, and those that rename or delete close the handle first. Failed system calls
 * are recorded by fail(), which reads the thread's last error and so must run before another call
 * replaces it.
 */
#include <windows.h>

#include <random>
#include <system_error>

#include "platform/scratch_file.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

std::string systemText(const std::string& what, DWORD code) {
  return what + ": " + std::system_category().message(static_cast<int>(code));
}

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string uniqueSuffix(std::mt19937_64& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(6, 'a');
  // sizeof counts the terminating zero, so one is taken off and the index runs from 0 to 35.
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  return suffix;
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so a round writes at most 1 GiB: 2.5 GiB goes out as 1, 1
    // and 0.5.
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD wrote = 0;
    // A write of no bytes counts as a failure; the loop would otherwise make no progress.
    if (!WriteFile(file, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& beside) : ScratchFile(NameStart{beside + "."}) {
  // The delegated constructor worded the error for a name start; this rewords it and keeps code_.
  if (code_) error_ = "cannot create a file beside " + beside + ": " + code_.message();
}

ScratchFile::ScratchFile(const NameStart& start) {
  std::mt19937_64 random(std::random_device{}());
  // CREATE_NEW never opens a file someone else made; another name is tried when one exists.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = start.text + uniqueSuffix(random);
    // While it is open, others may read, rename or delete the file but not open it for writing.
    HANDLE file = CreateFileW(widen(candidate).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(file);
      path_ = std::move(candidate);
      return;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      // Puts the code back for fail(), which asks for the last error again.
      SetLastError(code);
      fail("cannot create " + start.text + "*");
      return;
    }
  }
  // All 100 names were taken, so the error is set here instead of read from the system.
  code_ = std::make_error_code(std::errc::file_exists);
  error_ = "cannot create " + start.text + "*: every name tried exists";
}

void ScratchFile::fail(const std::string& what) {
  // Read once, so that code_ and the text describe the same error.
  const DWORD code = GetLastError();
  code_ = std::error_code(static_cast<int>(code), std::system_category());
  error_ = systemText(what, code);
}

ScratchFile::~ScratchFile() { close(); }

bool ScratchFile::append(std::string_view bytes) {
  if (writeAll(asHandle(handle_), bytes)) return true;
  fail("cannot write " + path_);
  return false;
}

bool ScratchFile::writeAt(std::string_view bytes, std::uint64_t offset) {
  // A positioned write moves the position of a synchronous handle, so it is put back after.
  LARGE_INTEGER here{};
  LARGE_INTEGER there{};
  there.QuadPart = static_cast<LONGLONG>(offset);
  const LARGE_INTEGER none{};
  const HANDLE file = asHandle(handle_);
  // Moving by zero from the current position reports where the file stands.
  if (SetFilePointerEx(file, none, &here, FILE_CURRENT) &&
      SetFilePointerEx(file, there, nullptr, FILE_BEGIN) && writeAll(file, bytes) &&
      SetFilePointerEx(file, here, nullptr, FILE_BEGIN)) {
    return true;
  }
  fail("cannot write " + path_);
  return false;
}

void ScratchFile::close() {
  if (handle_ != kClosed) CloseHandle(asHandle(handle_));
  // Makes a second call harmless, such as the destructor's after replace().
  handle_ = kClosed;
}

void ScratchFile::remove() {
  close();
  if (!path_.empty()) DeleteFileW(widen(path_).c_str());
}

bool ScratchFile::replace(const std::string& destination) {
  close();
  // After a successful move path_ still holds the work name, not destination.
  if (MoveFileExW(widen(path_).c_str(), widen(destination).c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  fail("cannot rename the work file to " + destination);
  return false;
}

bool ScratchFile::replaceAtomically(const std::string& destination) {
  close();
  // MOVEFILE_WRITE_THROUGH holds the call until the move has been made on the disk.
  if (MoveFileExW(widen(path_).c_str(), widen(destination).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  fail("cannot rename the work file to " + destination);
  return false;
}

RegularFileCheck checkRegularFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data))
    return {std::nullopt, "cannot find the file"};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return {std::nullopt, "not a regular file"};
  }
  // The high half is widened before the shift, which a 32-bit value could not take: high 1 and low
  // 5 give 4294967301.
  return {(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, {}};
}

}  // namespace pulsewright::platform
