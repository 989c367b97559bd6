/*
 * Answers questions about paths and changes files through POSIX calls, with failures taken from
 * errno right after the call that set it. Path queries use lstat where a link must be seen as
 * itself, while folderProblem uses stat and so accepts a link to a folder. The access that
 * entryStatus records can be handed to giveAccess for another file. An OpenedFile owns one
 * descriptor from its constructor to its destructor, and its reads and writes carry their own
 * offsets, so no file position is shared between calls. replaceFileContents goes through create,
 * write, set mode, sync and rename in that order, and unlinks its temporary file when a step after
 * creation fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

namespace pulsewright::platform {
namespace {

// Reads errno, so it must run before any clean-up call such as unlink, which may overwrite it.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

bool isFullPath(std::string_view path) { return !path.empty() && path.front() == '/'; }
bool isFolderSeparator(char c) { return c == '/'; }
char folderSeparator() { return '/'; }
std::size_t lastFolderSeparator(std::string_view path) { return path.rfind('/'); }

// "/a/b" gives "/a". In "/a" the separator is at 0, so one character is kept and the result is "/"
// instead of an empty string, which stands for a path without a separator.
std::string folderOfPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// Any failure of lstat gives none, so an entry in a folder that may not be searched looks the same
// as a missing one.
EntryKind entryKind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return EntryKind::none;
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  if (S_ISLNK(info.st_mode)) return EntryKind::link;
  return EntryKind::other;
}

std::string folderProblem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return path + " is not a folder";
  return {};
}

std::optional<EntryStatus> entryStatus(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  EntryStatus status;
  status.kind = S_ISREG(info.st_mode)   ? EntryKind::file
                : S_ISLNK(info.st_mode) ? EntryKind::link
                                        : EntryKind::other;
  // For a symbolic link this is the length of the target's path, since lstat describes the link
  // itself.
  status.bytes = static_cast<std::uint64_t>(info.st_size);
  status.names = static_cast<std::uint64_t>(info.st_nlink);
  status.identity = {static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino)};
  // st_mode is stored whole, file type bits included; giveAccess masks them off, so 0100644 is
  // applied as 0644.
  status.access = {info.st_uid, info.st_gid, info.st_mode};
  return status;
}

// Works on one descriptor throughout, so the checks and the changes concern the same file even if
// the name is given to another one meanwhile. The owner is changed only when it differs, which
// lets an ordinary user succeed on files that already match.
bool giveAccess(const std::string& path, const FileAccess& access) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return false;
  if ((info.st_uid != access.owner || info.st_gid != access.group) &&
      ::fchown(fd.get(), access.owner, access.group) != 0) {
    return false;
  }
  // After chown, which clears set-id bits. A file system without permissions (FAT) refuses
  // chmod but gives every file the same mode anyway.
  if (::fstat(fd.get(), &info) == 0 && (info.st_mode & 07777) == (access.mode & 07777)) return true;
  return ::fchmod(fd.get(), access.mode & 07777) == 0;
}

std::error_code flushToDisk(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return lastError();
  // EINVAL means the file does not support syncing and EROFS that nothing could have been written;
  // both count as flushed.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return lastError();
  // Closed by hand, not by the destructor, because close can report a late write error that would
  // otherwise be lost.
  if (::close(fd.release()) != 0) return lastError();
  return {};
}

// On failure handle_ stays kClosed, which makes the object test false, and error_ holds the
// reason. O_NOFOLLOW covers only the last part of the path; links among the folders before it are
// still followed.
OpenedFile::OpenedFile(const std::string& path, Access access) {
  const int mode = access == Access::readWrite ? O_RDWR : O_RDONLY;
  const int fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error_ = lastError();
    return;
  }
  handle_ = fd;
}

OpenedFile::~OpenedFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

std::optional<std::uint64_t> OpenedFile::size() {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) {
    error_ = lastError();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileIdentity> OpenedFile::identity() {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) {
    error_ = lastError();
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::size_t> OpenedFile::readAt(char* into, std::size_t size, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(static_cast<int>(handle_), into, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_ = lastError();
    return std::nullopt;
  }
  return static_cast<std::size_t>(got);
}

// pwrite may take fewer bytes than asked, so the loop goes on from there: of 10 bytes at offset
// 100, a write of 6 is followed by one of 4 at offset 106. Success does not clear error_, which
// has a meaning only after a failure.
std::error_code OpenedFile::writeAt(const char* bytes, std::size_t size, std::uint64_t offset) {
  for (std::size_t put = 0; put < size;) {
    const ssize_t wrote = ::pwrite(static_cast<int>(handle_), bytes + put, size - put,
                                   static_cast<off_t>(offset + put));
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 sets no errno and would loop forever if retried, so it is turned into io_error.
    if (wrote <= 0)
      return error_ = wrote < 0 ? lastError() : std::make_error_code(std::errc::io_error);
    put += static_cast<std::size_t>(wrote);
  }
  return {};
}

std::error_code OpenedFile::truncate(std::uint64_t size) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0)
    return error_ = lastError();
  return {};
}

// FALLOC_FL_KEEP_SIZE allocates blocks past the end without moving the end. Only "not supported"
// answers are passed over; a full disk is reported before any byte is written.
std::error_code OpenedFile::reserve(std::uint64_t size) {
  if (::fallocate(static_cast<int>(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) !=
          0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return error_ = lastError();
  }
  return {};
}

std::error_code OpenedFile::flush() {
  if (::fsync(static_cast<int>(handle_)) != 0 && errno != EINVAL && errno != EROFS)
    return error_ = lastError();
  return {};
}

std::string replaceFileContents(const std::string& path, std::string_view text) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // Named as a partial copy of this process, so a killed run's leftover is known and removed.
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Leaves room in the usual 255-byte limit for a name: prefix 21, a process id of 7 digits, a
  // dash, 200 bytes and the 7 of ".XXXXXX" make 236.
  if (base.size() > 200) base.resize(200);
  std::string pattern =
      folder + "/" + kPartialCopyPrefix + std::to_string(::getpid()) + "-" + base + ".XXXXXX";
  // mkostemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return errnoText("cannot create a file in " + folder);
  const std::string temporary(name.data());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built before unlink, which could change errno.
      std::string error = errnoText("cannot write " + path);
      ::unlink(temporary.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  // Readable like any file the user makes (mkstemp gives 0600).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A file system without permissions (FAT on a player) refuses: normal, not a failure.
  if ((::fchmod(fd.get(), 0666 & ~mask) != 0 && errno != ENOSYS && errno != EPERM &&
       errno != EOPNOTSUPP) ||
      ::fsync(fd.get()) != 0) {
    std::string error = errnoText("cannot finish " + path);
    ::unlink(temporary.c_str());
    return error;
  }
  fd.reset();
  // The temporary file is in the same folder, hence normally on the same file system, where rename
  // swaps the name in one step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    std::string error = errnoText("cannot replace " + path);
    ::unlink(temporary.c_str());
    return error;
  }
  return {};
}

// Climbs until a folder answers: if "/a/b" and "/a" do not exist, "/" is asked last. A relative
// path is given up once no separator is left, so a missing "music" gives nullopt and the current
// folder is not tried.
std::optional<std::uint64_t> freeBytes(const std::string& start) {
  std::string path = start;
  while (true) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) == 0) {
      return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return std::nullopt;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

// facts is left as it was on failure. Bytes still in the stream's own buffer are not in the size,
// because fstat sees only what has reached the system.
bool describeOpenFile(std::FILE* file, OpenFileFacts& facts) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return false;
  facts.regular = S_ISREG(status.st_mode);
  facts.size = static_cast<std::uint64_t>(status.st_size);
  facts.modified = status.st_mtime;
  return true;
}

}  // namespace pulsewright::platform
