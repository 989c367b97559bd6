// Windows: CopyFileExW copies (with the system's own progress and cancel) into a hidden partial
// copy beside the destination, which MoveFileExW puts in place only when it is whole and flushed,
// so the guarantees are those of the Linux copy. Errors carry the system's message. Names are
// UTF-8 in the program and UTF-16 for the system.

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <system_error>

#include "platform/file_copy.h"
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

struct ProgressContext {
  const CopyProgressFunction* progress;
  bool stopped = false;
};

DWORD CALLBACK onProgress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER,
                          DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* context = static_cast<ProgressContext*>(data);
  if (*context->progress && (*context->progress)(static_cast<std::uint64_t>(
                                transferred.QuadPart)) == CopyDecision::stop) {
    context->stopped = true;
    return PROGRESS_CANCEL;
  }
  return PROGRESS_CONTINUE;
}

bool flushFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return flushed;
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
                    const CopyProgressFunction& progress, std::size_t) {
  const std::wstring from = widen(source);
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return failure("cannot open " + source, GetLastError());
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return failure("not a regular file: " + source, ERROR_INVALID_PARAMETER);
  if (progress && progress(0) == CopyDecision::stop) return CopyResult{CopyOutcome::stopped, {}};

  const std::wstring partial = widen(partialName(destination, nameOf(destination)));
  ProgressContext context{&progress};
  BOOL cancel = FALSE;
  if (!CopyFileExW(from.c_str(), partial.c_str(), onProgress, &context, &cancel,
                   COPY_FILE_FAIL_IF_EXISTS)) {
    const DWORD code = GetLastError();
    DeleteFileW(partial.c_str());
    if (context.stopped || code == ERROR_REQUEST_ABORTED)
      return CopyResult{CopyOutcome::stopped, {}};
    return failure("cannot copy " + source + " to " + destination, code);
  }
  // The copy may come back read-only from a read-only source; the destination is the user's.
  SetFileAttributesW(partial.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!flushFile(partial)) {
    const DWORD code = GetLastError();
    DeleteFileW(partial.c_str());
    return failure("cannot write " + destination, code);
  }
  if (!MoveFileExW(partial.c_str(), widen(destination).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    DeleteFileW(partial.c_str());
    return failure("cannot replace " + destination, code);
  }
  return CopyResult{CopyOutcome::copied, {}};
}

bool isStalePartialCopyName(const std::string& name) {
  static const std::regex current(R"(\.pulsewright-partial-([0-9]{1,10})-.*\.[A-Za-z0-9]{6})");
  static const std::regex earlier(R"(\.[0-9]{3}_.*\.(mp3|wma)\.[A-Za-z0-9]{6})", std::regex::icase);
  std::smatch match;
  if (std::regex_match(name, match, current)) {
    const unsigned long long id = std::stoull(match[1].str());
    if (id == GetCurrentProcessId()) return false;  // perhaps a copy of this process
    return id == 0 || id > 0xFFFFFFFFull || !processRuns(static_cast<DWORD>(id));
  }
  return std::regex_match(name, earlier);
}

std::size_t removeStalePartialCopies(const std::string& folder) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(std::filesystem::path(widen(folder)), error), end;
       !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    if (!isStalePartialCopyName(narrow(it->path().filename().native()))) continue;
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
