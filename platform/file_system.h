#pragma once
// File system calls whose form differs by system. Paths are UTF-8 ("/" on Linux, "\" or "/" on
// Windows).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pulsewright::platform {

// A path from the root of a file system: "/..." on Linux; "X:\...", "X:/..." or "\\server\share..."
// on Windows.
bool isFullPath(std::string_view path);
// "/" on Linux; "\" or "/" on Windows.
bool isFolderSeparator(char c);
// The separator this system's paths are written with: '/' on Linux, '\\' on Windows.
char folderSeparator();
// Where the last separator of path is, or npos.
std::size_t lastFolderSeparator(std::string_view path);
// The folder that holds path: the text before its last separator, the root with its separator
// ("/", "C:\\"); empty when path has no separator.
std::string folderOfPath(std::string_view path);
// Empty when path is an existing folder; else why not ("<path>: <system's reason>" or
// "<path> is not a folder").
std::string folderProblem(const std::string& path);

// What is at path, a symbolic link (or reparse point) not followed.
enum class EntryKind { none, file, link, other };
EntryKind entryKind(const std::string& path);

// Which file an entry is: device and inode on Linux; volume serial number and file index on
// Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
  bool operator<(const FileIdentity& other) const {
    return volume != other.volume ? volume < other.volume : file < other.file;
  }
};

// Who may do what with a file, as a copy that replaces it must be given: owner, group and mode
// bits on Linux; on Windows the attributes a replacement keeps (hidden, system, archive, not
// indexed), mode alone (permissions come from the folder, as for any file made there).
struct FileAccess {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
};

// An entry as it is, a symbolic link (or reparse point) not followed.
struct EntryStatus {
  EntryKind kind = EntryKind::none;
  std::uint64_t bytes = 0;
  std::uint64_t names = 0;  // hard links
  FileIdentity identity;
  FileAccess access;
};
// nullopt when nothing can be examined at path.
std::optional<EntryStatus> entryStatus(const std::string& path);

// Gives the file at path (no link followed) the access of another; false when that cannot be
// done (on Linux another user's file, for anyone but an administrator).
bool giveAccess(const std::string& path, const FileAccess& access);

// Flushes the file at path (no link followed) to the disk. A file system that cannot say (a
// read-only one, one without flushing) counts as flushed; a full disk or a network file system
// may report a failed write only here.
std::error_code flushToDisk(const std::string& path);

// An existing file opened for positioned reads and writes. A symbolic link (Linux) or any
// reparse point (Windows: a symbolic link, a junction) is refused, never followed. Errors are
// the system's (std::generic_category on Linux, std::system_category on Windows).
class OpenedFile {
 public:
  enum class Access { read, readWrite };
  OpenedFile(const std::string& path, Access access);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  explicit operator bool() const { return handle_ != kClosed; }
  // Why the last call failed (the open, when the file is not open).
  const std::error_code& error() const { return error_; }

  std::optional<std::uint64_t> size();
  std::optional<FileIdentity> identity();
  // Reads up to size bytes at offset (fewer only at the end); how many, or nullopt (error()).
  std::optional<std::size_t> readAt(char* into, std::size_t size, std::uint64_t offset);
  // Writes every byte at offset.
  std::error_code writeAt(const char* bytes, std::size_t size, std::uint64_t offset);
  std::error_code truncate(std::uint64_t size);
  // Reserves room for size bytes without changing the file's size, so a longer write cannot run
  // out half way; a file system that cannot reserve counts as done.
  std::error_code reserve(std::uint64_t size);
  // To the disk; a file system without flushing counts as flushed.
  std::error_code flush();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a file descriptor on Linux, a HANDLE on Windows
  std::error_code error_;
};

// Replaces the file at path with text: written to a temporary file in the same folder, flushed to
// the disk and renamed over path, so the file is either the old one or the whole new one. The new
// file is readable like any file the user makes. Empty text on success, else what failed.
std::string replaceFileContents(const std::string& path, std::string_view text);

// Free bytes for an unprivileged writer on the file system that holds start, or its nearest
// existing parent (the folder may not exist yet).
std::optional<std::uint64_t> freeBytes(const std::string& start);

// std::fopen on a UTF-8 name (on Windows through the wide _wfopen, so names outside the ANSI code
// page open too).
std::FILE* openFile(const std::string& path, const char* mode);

// What the system says of an open file (fstat).
struct OpenFileFacts {
  bool regular = false;  // a regular file, not a folder, device or pipe
  std::uint64_t size = 0;
  std::time_t modified = 0;
};
// False when the system cannot tell.
bool describeOpenFile(std::FILE* file, OpenFileFacts& facts);

}  // namespace pulsewright::platform
