#include <windows.h>
// windows.h first.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

std::string systemText(const std::string& what, DWORD code) {
  return what + ": " + std::system_category().message(static_cast<int>(code));
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

bool isFolderSeparator(char c) { return c == '\\' || c == '/'; }
char folderSeparator() { return '\\'; }
std::size_t lastFolderSeparator(std::string_view path) { return path.find_last_of("\\/"); }

EntryKind entryKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::none;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::link;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return EntryKind::other;
  return EntryKind::file;
}

std::string folderProblem(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return systemText(path, GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return path + " is not a folder";
  return {};
}

bool isFullPath(std::string_view path) {
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && isFolderSeparator(path[2]);
  const bool share = path.size() >= 3 && isFolderSeparator(path[0]) && isFolderSeparator(path[1]) &&
                     !isFolderSeparator(path[2]);
  return drive || share;
}

std::string replaceFileContents(const std::string& path, std::string_view text) {
  const std::string folder = folderOf(path);
  // Named as a partial copy of this process, so a killed run's leftover is known and removed.
  std::string base =
      path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
  if (base.size() > 200) base.resize(200);
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary =
        widen(folder + "\\" + kPartialCopyPrefix + std::to_string(GetCurrentProcessId()) + "-" +
              base + "." + std::to_string(100000 + (GetTickCount64() + attempt) % 900000));
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE)
    return systemText("cannot create a file in " + folder, GetLastError());
  bool written = true;
  DWORD code = 0;
  while (!text.empty() && written) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    written = WriteFile(file, text.data(), chunk, &wrote, nullptr) != 0;
    if (!written) code = GetLastError();
    text.remove_prefix(wrote);
  }
  const bool flushed = written && FlushFileBuffers(file) != 0;
  if (written && !flushed) code = GetLastError();
  CloseHandle(file);
  if (!flushed) {
    DeleteFileW(temporary.c_str());
    return systemText((written ? "cannot finish " : "cannot write ") + path, code);
  }
  if (!MoveFileExW(temporary.c_str(), widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    DeleteFileW(temporary.c_str());
    return systemText("cannot replace " + path, code);
  }
  return {};
}

std::optional<std::uint64_t> freeBytes(const std::string& start) {
  std::filesystem::path path(widen(start));
  std::error_code error;
  path = std::filesystem::absolute(path, error);
  while (true) {
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
      return static_cast<std::uint64_t>(available.QuadPart);
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

bool describeOpenFile(std::FILE* file, OpenFileFacts& facts) {
  struct _stat64 status {};
  if (_fstat64(_fileno(file), &status) != 0) return false;
  facts.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
  facts.size = static_cast<std::uint64_t>(status.st_size);
  facts.modified = static_cast<std::time_t>(status.st_mtime);
  return true;
}

}  // namespace pulsewright::platform
