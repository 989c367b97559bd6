// Windows: the copy is made in chunks (the progress function after each, as on Linux) into a
// hidden partial copy beside the destination, which MoveFileExW puts in place only when it is
// whole and flushed, so the guarantees are those of the Linux copy. (CopyFileExW reports progress
// when it likes, not per chunk, and under Wine hardly at all.) Errors carry the system's message.
// Names are UTF-8 in the program and UTF-16 for the system.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_copy.h"
#include "platform/file_handle_windows.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

std::string systemMessage(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

CopyResult failure(const std::string& what, DWORD code) {
  return CopyResult{CopyOutcome::failed, what + ": " + systemMessage(code)};
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six letters and digits, as the Linux copy's mkstemp makes them.
std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(counter++) << 20) ^
                            (static_cast<unsigned long long>(GetCurrentThreadId()) << 40);
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kDigits[seed % 62];
    seed = seed / 62 + 0x9E3779B97F4A7C15ull * (i + 1);
  }
  return suffix;
}

std::string partialName(const std::string& destination, const std::string& base) {
  std::string name = base;
  if (name.size() > 200) name.resize(200);
  return folderOf(destination) + "\\" + kPartialCopyPrefix + std::to_string(GetCurrentProcessId()) +
         "-" + name + "." + uniqueSuffix();
}

using Handle = FileHandle;

// The partial copy, deleted on destruction unless it was put in place.
class PartialCopy {
 public:
  explicit PartialCopy(std::wstring path) : path_(std::move(path)) {}
  ~PartialCopy() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  const std::wstring& path() const { return path_; }
  bool moveTo(const std::wstring& destination) {
    if (!MoveFileExW(path_.c_str(), destination.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return false;
    path_.clear();
    return true;
  }

 private:
  std::wstring path_;
};

bool writeAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD wrote = 0;
    if (!WriteFile(file, data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &wrote,
                   nullptr))
      return false;
    data += wrote;
    size -= wrote;
  }
  return true;
}

bool processRuns(DWORD id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace

CopyResult copyFile(const std::string& source, const std::string& destination,
                    const CopyProgressFunction& progress, std::size_t chunkSize) {
  if (chunkSize == 0) chunkSize = kDefaultCopyChunk;
  // A folder cannot be opened as a file at all: tell it apart before trying.
  const DWORD attributes = GetFileAttributesW(widen(source).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return failure("not a regular file: " + source, ERROR_INVALID_PARAMETER);
  Handle in(CreateFileW(widen(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return failure("cannot open " + source, GetLastError());
  if (GetFileType(in.get()) != FILE_TYPE_DISK)
    return failure("not a regular file: " + source, ERROR_INVALID_PARAMETER);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.get(), &info))
    return failure("cannot examine " + source, GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return failure("not a regular file: " + source, ERROR_INVALID_PARAMETER);

  PartialCopy partial(widen(partialName(destination, nameOf(destination))));
  Handle out(CreateFileW(partial.path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!out) return failure("cannot create a file beside " + destination, GetLastError());

  std::uint64_t copied = 0;
  if (progress && progress(copied) == CopyDecision::stop)
    return CopyResult{CopyOutcome::stopped, {}};
  std::vector<char> buffer(chunkSize);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return failure("cannot copy " + source + " to " + destination, GetLastError());
    if (got == 0) break;
    if (!writeAll(out.get(), buffer.data(), got))
      return failure("cannot copy " + source + " to " + destination, GetLastError());
    copied += got;
    if (progress && progress(copied) == CopyDecision::stop)
      return CopyResult{CopyOutcome::stopped, {}};
  }
  // The data must be on disk before the name points at it, or a crash could leave an empty file
  // where the old one was.
  if (!FlushFileBuffers(out.get()) || !out.close())
    return failure("cannot write " + destination, GetLastError());
  SetFileAttributesW(partial.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!partial.moveTo(widen(destination)))
    return failure("cannot replace " + destination, GetLastError());
  return CopyResult{CopyOutcome::copied, {}};
}

bool isStaleWorkFileName(const std::string& name) {
  static const std::regex current(
      R"(\.pulsewright-(partial-([0-9]{1,10})-.*\.|tag-([0-9]{1,10})-)[A-Za-z0-9]{6})");
  // Before the partial copies carried the program's name they were "." + the destination's name
  // ("NNN_" and the track's file name) + the six characters.
  static const std::regex earlier(R"(\.[0-9]{3}_.*\.(mp3|wma)\.[A-Za-z0-9]{6})", std::regex::icase);
  std::smatch match;
  if (std::regex_match(name, match, current)) {
    const unsigned long long id = std::stoull(match[2].matched ? match[2].str() : match[3].str());
    if (id == GetCurrentProcessId()) return false;  // perhaps a copy of this process
    return id == 0 || id > 0xFFFFFFFFull || !processRuns(static_cast<DWORD>(id));
  }
  return std::regex_match(name, earlier);
}

bool isUnnamedWorkFileName(const std::string& name) {
  static const std::regex unnamed(R"(\.pulsewright-(tag-)?[A-Za-z0-9]{6})");
  return std::regex_match(name, unnamed);
}

std::size_t removeStaleWorkFiles(const std::string& folder) {
  std::size_t removed = 0;
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(std::filesystem::path(widen(folder)), error), end;
       !error && it != end; it.increment(error)) {
    // Every work file's name starts with a dot: a scan passes over the user's own names cheaply.
    const std::string name = narrow(it->path().filename().native());
    if (name.empty() || name.front() != '.') continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    bool stale = isStaleWorkFileName(name);
    if (!stale && isUnnamedWorkFileName(name)) {
      const auto written = it->last_write_time(typeError);
      stale = !typeError && now - written > std::chrono::seconds(kUnnamedWorkFileAgeSeconds);
    }
    if (!stale) continue;
    std::error_code removeError;
    if (std::filesystem::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

int probeFileCreation(const std::string& folder) {
  const std::wstring probe =
      widen(folder + "\\" + kPartialCopyPrefix + std::to_string(GetCurrentProcessId()) + "-probe." +
            uniqueSuffix());
  // Deleted by the system when closed, even when the program is killed.
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ? EACCES : EIO;
  }
  CloseHandle(file);
  return 0;
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace pulsewright::platform
