#include "platform/file_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include "platform/unique_fd.h"

namespace pulsewright::platform {

namespace {

CopyResult failure(const std::string& what, int error) {
  return CopyResult{CopyOutcome::failed, what + ": " + std::strerror(error)};
}

// The temporary file a copy is written to: a hidden name in the destination's folder (so the
// final rename stays inside one file system) that names this process, removed on destruction
// unless committed.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates the file; false with errno set on failure.
  bool create(const std::string& destination) {
    const std::size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash);
    std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
    // Keep the temporary name within the 255-byte limit of a file name.
    if (base.size() > 200) base.resize(200);
    std::string pattern = (folder.empty() ? std::string() : folder) + "/" + kPartialCopyPrefix +
                          std::to_string(::getpid()) + "-" + base + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fd_ = UniqueFd(fd);
    path_ = buffer.data();
    return true;
  }
  int fd() const { return fd_.get(); }
  // Closes the file, reporting a failure that only shows at close (some network file systems).
  bool close() { return ::close(fd_.release()) == 0; }
  bool renameTo(const std::string& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  UniqueFd fd_;
  std::string path_;
};

// Moves up to `limit` bytes from in to out at the files' current positions. Returns the bytes
// moved, 0 at the end of the source, -1 with errno on failure. Uses the kernel's in-place copy
// while it works and falls back to read and write for good when it does not.
class ChunkMover {
 public:
  ChunkMover(int in, int out, std::size_t chunk) : in_(in), out_(out), chunk_(chunk) {}

  ssize_t move(std::uint64_t copiedSoFar, std::uint64_t expectedSize) {
    if (useKernelCopy_) {
      const ssize_t moved = ::copy_file_range(in_, nullptr, out_, nullptr, chunk_, 0);
      if (moved > 0) return moved;
      // Some file systems report 0 or refuse instead of copying; read them the plain way.
      const bool refused = moved < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                         errno == EOPNOTSUPP || errno == EPERM || errno == EBADF);
      if (moved == 0 && copiedSoFar >= expectedSize) return 0;
      if (moved < 0 && !refused) return -1;
      useKernelCopy_ = false;
    }
    if (buffer_.empty()) buffer_.resize(chunk_);
    ssize_t got;
    do {
      got = ::read(in_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got;
    if (!writeAll(out_, std::string_view(buffer_.data(), static_cast<std::size_t>(got)))) return -1;
    return got;
  }

 private:
  int in_;
  int out_;
  std::size_t chunk_;
  bool useKernelCopy_ = true;
  std::vector<char> buffer_;
};

}  // namespace

CopyResult copyFile(const std::string& source, const std::string& destination,
                    const CopyProgressFunction& progress, std::size_t chunkSize) {
  if (chunkSize == 0) chunkSize = kDefaultCopyChunk;
  // O_NONBLOCK: opening a FIFO must not block; it is refused as not regular below.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return failure("cannot open " + source, errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return failure("cannot examine " + source, errno);
  if (!S_ISREG(info.st_mode)) return failure("not a regular file: " + source, EINVAL);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  TemporaryFile temporary;
  if (!temporary.create(destination))
    return failure("cannot create a file beside " + destination, errno);
  ::fchmod(temporary.fd(), info.st_mode & 0777);

  std::uint64_t copied = 0;
  if (progress && progress(copied) == CopyDecision::stop)
    return CopyResult{CopyOutcome::stopped, {}};
  ChunkMover mover(in.get(), temporary.fd(), chunkSize);
  const auto expectedSize = static_cast<std::uint64_t>(info.st_size);
  for (;;) {
    const ssize_t moved = mover.move(copied, expectedSize);
    if (moved < 0) return failure("cannot copy " + source + " to " + destination, errno);
    if (moved == 0) break;
    copied += static_cast<std::uint64_t>(moved);
    if (progress && progress(copied) == CopyDecision::stop)
      return CopyResult{CopyOutcome::stopped, {}};
  }
  // The data must be on disk before the name points at it, or a crash could leave an empty file
  // where the old one was.
  if (::fdatasync(temporary.fd()) != 0 && errno != EINVAL && errno != EROFS) {
    return failure("cannot write " + destination, errno);
  }
  if (!temporary.close()) return failure("cannot write " + destination, errno);
  if (!temporary.renameTo(destination)) return failure("cannot replace " + destination, errno);
  return CopyResult{CopyOutcome::copied, {}};
}

bool isStaleWorkFileName(const std::string& name) {
  // mkstemp's six characters are letters and digits.
  static const std::regex current(
      R"(\.pulsewright-(partial-([0-9]{1,9})-.*\.|tag-([0-9]{1,9})-)[A-Za-z0-9]{6})");
  // Before the partial copies carried the program's name they were "." + the destination's name
  // ("NNN_" and the track's file name) + the six characters.
  static const std::regex earlier(R"(\.[0-9]{3}_.*\.(mp3|wma)\.[A-Za-z0-9]{6})", std::regex::icase);
  std::smatch match;
  if (std::regex_match(name, match, current)) {
    const long id = std::stol(match[2].matched ? match[2].str() : match[3].str());
    if (id == static_cast<long>(::getpid())) return false;  // perhaps a copy of this process
    return id <= 0 || !(::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM);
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
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Every work file is hidden: a scan passes over the user's own names at the cost of a byte.
    const std::string name = it->path().filename().string();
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
  UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed) return 0;
  // FAT and some network file systems have no unnamed files; older kernels say EISDIR.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  std::string pattern =
      folder + "/" + kPartialCopyPrefix + std::to_string(::getpid()) + "-probe.XXXXXX";
  UniqueFd named(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!named) return errno;
  ::unlink(pattern.c_str());
  return 0;
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace pulsewright::platform
