/*
 * Does the same file work through the wide Win32 calls, converting each UTF-8 path with widen just
 * before use. Handles are opened on the reparse point itself, so a link can be recognised and
 * reported or refused instead of followed. An OpenedFile keeps its HANDLE as an integer, and its
 * reads and writes pass explicit offsets in pieces of at most kLargestCall. Failures come from
 * GetLastError, which later calls may overwrite, so the code is saved before handles are closed or
 * files deleted. replaceFileContents writes, flushes and closes its temporary file before moving
 * it over the destination.
 */
#include <windows.h>
// windows.h first.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_copy.h"
#include "platform/file_handle_windows.h"
#include "platform/file_system.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

// Takes the code as an argument so that a caller can save it before cleaning up and build the
// message afterwards.
std::string systemText(const std::string& what, DWORD code) {
  return what + ": " + std::system_category().message(static_cast<int>(code));
}

// For replaceFileContents, which adds its own separator: "C:\a\b.txt" gives "C:\a" and "C:\b.txt"
// gives "C:". A bare name gives ".", the current folder. folderOfPath differs in both the root and
// the bare name.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

bool isFolderSeparator(char c) { return c == '\\' || c == '/'; }
char folderSeparator() { return '\\'; }
std::size_t lastFolderSeparator(std::string_view path) { return path.find_last_of("\\/"); }

// In "C:\a" the separator at 2 follows a colon, so three characters are kept and the result is
// "C:\"; without its separator "C:" would mean the current folder of that drive. "C:\a\b" gives
// "C:\a".
std::string folderOfPath(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos) return {};
  // A drive's root ("C:\\") keeps its separator.
  const bool root = slash == 0 || path[slash - 1] == ':';
  return std::string(path.substr(0, root ? slash + 1 : slash));
}

EntryKind entryKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::none;
  // Tested before the folder bit, because a junction or a link to a folder carries both attributes
  // and must count as a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::link;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return EntryKind::other;
  return EntryKind::file;
}

namespace {

// A reparse point (symbolic link, junction, a cloud file's placeholder) is refused where Linux
// refuses a symbolic link: what it leads to is not the file named.
constexpr DWORD kNoLinkFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// Must be called straight after the failed call; a successful CloseHandle or DeleteFileW in
// between may replace the code.
std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

using Handle = FileHandle;

std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file, &information) == 0) return std::nullopt;
  return information;
}

// The 64-bit file index comes in two halves. It identifies a file only together with the volume's
// serial number, since two volumes can use the same index.
FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// The bits that entryStatus records and giveAccess replaces. Read-only is not among them, so
// giveAccess leaves that bit of the target as it finds it.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

std::optional<EntryStatus> entryStatus(const std::string& path) {
  // Asking only for attributes and sharing everything lets this work while others have the file
  // open. The backup flag in kNoLinkFlags is what allows a folder to be opened at all.
  const Handle file(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, kNoLinkFlags, nullptr));
  if (!file) return std::nullopt;
  const std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(file.get());
  if (!information) return std::nullopt;
  const DWORD attributes = information->dwFileAttributes;
  EntryStatus status;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status.kind = EntryKind::link;
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    status.kind = EntryKind::other;
  } else {
    status.kind = EntryKind::file;
  }
  status.bytes = (std::uint64_t{information->nFileSizeHigh} << 32) | information->nFileSizeLow;
  status.names = information->nNumberOfLinks;
  status.identity = identityOf(*information);
  status.access.mode = attributes & kKeptAttributes;
  return status;
}

// access.owner and access.group are not used here. Only the kept bits are exchanged: a target that
// is read-only and archive (0x21), given a mode of hidden (0x02), ends as read-only and hidden
// (0x03).
bool giveAccess(const std::string& path, const FileAccess& access) {
  const std::wstring name = widen(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  const DWORD wanted = (attributes & ~kKeptAttributes) | (access.mode & kKeptAttributes);
  if (wanted == attributes) return true;
  // Zero would ask for no change, so clearing the last attribute needs FILE_ATTRIBUTE_NORMAL.
  return SetFileAttributesW(name.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted) != 0;
}

std::error_code flushToDisk(const std::string& path) {
  // FlushFileBuffers needs a handle that may write.
  const Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return lastError();
  // ERROR_INVALID_FUNCTION is the answer of a file system that has no flush, which counts as
  // flushed.
  if (FlushFileBuffers(file.get()) == 0 && GetLastError() != ERROR_INVALID_FUNCTION)
    return lastError();
  return {};
}

// The open does not fail on a reparse point but opens the point itself, so its attributes are
// checked afterwards and the handle is given up if it is one. Without the backup flag a folder
// fails to open here. handle_ is set only at the end, so every early return leaves the object
// closed with error_ filled.
OpenedFile::OpenedFile(const std::string& path, Access access) {
  const DWORD rights = access == Access::readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE file = CreateFileW(widen(path).c_str(), rights,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = lastError();
    return;
  }
  const std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(file);
  if (!information || (information->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A refused reparse point has no system error of its own, so one is supplied. lastError is
    // read before CloseHandle can change it.
    error_ =
        information ? std::error_code(ERROR_CANT_ACCESS_FILE, std::system_category()) : lastError();
    CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

OpenedFile::~OpenedFile() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<std::uint64_t> OpenedFile::size() {
  LARGE_INTEGER bytes{};
  if (GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &bytes) == 0) {
    error_ = lastError();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(bytes.QuadPart);
}

std::optional<FileIdentity> OpenedFile::identity() {
  const std::optional<BY_HANDLE_FILE_INFORMATION> information =
      informationOf(reinterpret_cast<HANDLE>(handle_));
  if (!information) {
    error_ = lastError();
    return std::nullopt;
  }
  return identityOf(*information);
}

namespace {

// Splits an offset into the two 32-bit halves the system wants: 5 GiB (0x140000000) becomes Offset
// 0x40000000 and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// ReadFile and WriteFile take a 32-bit count, so larger requests are split; 2.5 GiB takes at least
// three calls.
constexpr std::size_t kLargestCall = std::size_t{1} << 30;

}  // namespace

// The handle is not opened for overlapped work, so each call waits and the OVERLAPPED only carries
// the offset. The loop continues after a short read, and the end of the file ends it with the
// bytes gathered so far, 0 when offset is at or past the end.
std::optional<std::size_t> OpenedFile::readAt(char* into, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED position = at(offset + done);
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min(size - done, kLargestCall));
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), into + done, chunk, &got, &position) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      error_ = lastError();
      return std::nullopt;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// After a short write the next piece starts at offset + put. A failure can leave the earlier
// pieces written. A size of 0 makes no call and succeeds.
std::error_code OpenedFile::writeAt(const char* bytes, std::size_t size, std::uint64_t offset) {
  for (std::size_t put = 0; put < size;) {
    OVERLAPPED position = at(offset + put);
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min(size - put, kLargestCall));
    if (WriteFile(reinterpret_cast<HANDLE>(handle_), bytes + put, chunk, &wrote, &position) == 0)
      return error_ = lastError();
    if (wrote == 0) return error_ = std::make_error_code(std::errc::io_error);
    put += wrote;
  }
  return {};
}

// SetEndOfFile cuts or extends at the file pointer, so the pointer is moved first. Moving it does
// not disturb readAt and writeAt, which give their own offsets.
std::error_code OpenedFile::truncate(std::uint64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  const auto file = reinterpret_cast<HANDLE>(handle_);
  if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(file) == 0)
    return error_ = lastError();
  return {};
}

std::error_code OpenedFile::reserve(std::uint64_t size) {
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileAllocationInfo, &allocation,
                                 sizeof allocation) == 0) {
    const DWORD code = GetLastError();
    // Only a lack of space is a failure; any other refusal is taken as a file system that cannot
    // reserve.
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return error_ = lastError();
  }
  return {};
}

std::error_code OpenedFile::flush() {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)) == 0 &&
      GetLastError() != ERROR_INVALID_FUNCTION) {
    return error_ = lastError();
  }
  return {};
}

// A junction to a folder has the directory attribute itself and is therefore accepted.
std::string folderProblem(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return systemText(path, GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return path + " is not a folder";
  return {};
}

// "C:\a" is full, but "C:a" depends on the drive's current folder and "\a" on the current drive,
// so neither is. A share needs two separators and then another character: "\\server" passes and
// "\\\x" does not. The length is checked first, which keeps the indexing within the view.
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
  // CREATE_NEW never opens an existing file, so a taken name leads to the next number. The suffix
  // runs from 100000 to 999999, always the six characters isStaleWorkFileName looks for: a tick
  // count of 1800005 gives 100005, then 100006 if the count has not moved.
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary =
        widen(folder + "\\" + kPartialCopyPrefix + std::to_string(GetCurrentProcessId()) + "-" +
              base + "." + std::to_string(100000 + (GetTickCount64() + attempt) % 900000));
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // Any error but a taken name would come again with another number, so the loop stops and the
    // error is reported below.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE)
    return systemText("cannot create a file in " + folder, GetLastError());
  bool written = true;
  DWORD code = 0;
  // text is this function's own view, so shortening it leaves the caller's data alone. Empty text
  // skips the loop and still makes an empty file.
  while (!text.empty() && written) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    written = WriteFile(file, text.data(), chunk, &wrote, nullptr) != 0;
    if (!written) code = GetLastError();
    text.remove_prefix(wrote);
  }
  // Stays false after a failed write too, so the one test below covers both failures and written
  // only chooses the wording.
  const bool flushed = written && FlushFileBuffers(file) != 0;
  if (written && !flushed) code = GetLastError();
  // The file was opened without sharing, so it can be neither deleted nor moved until this handle
  // is closed.
  CloseHandle(file);
  if (!flushed) {
    DeleteFileW(temporary.c_str());
    return systemText((written ? "cannot finish " : "cannot write ") + path, code);
  }
  // Only a flushed and closed file gets here; until the move succeeds the old file keeps its name
  // and contents.
  if (!MoveFileExW(temporary.c_str(), widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    DeleteFileW(temporary.c_str());
    return systemText("cannot replace " + path, code);
  }
  return {};
}

// Made absolute first so that a relative start also has parents to climb. If "D:\a\b" and "D:\a"
// do not exist, "D:\" is asked last; a root has no relative part, which ends the loop with
// nullopt.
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

// _wfopen takes both arguments as wide text, so the mode is converted too.
std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

bool describeOpenFile(std::FILE* file, OpenFileFacts& facts) {
  // The 64-bit form is named outright, so sizes beyond 4 GiB are kept whole. facts is not touched
  // when the call fails.
  struct _stat64 status {};
  if (_fstat64(_fileno(file), &status) != 0) return false;
  facts.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
  facts.size = static_cast<std::uint64_t>(status.st_size);
  facts.modified = static_cast<std::time_t>(status.st_mtime);
  return true;
}

}  // namespace pulsewright::platform
