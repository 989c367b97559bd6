#include "scan/verified_tag_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_copy.h"
#include "platform/unique_fd.h"

namespace pulsewright::scan {
namespace {

using platform::UniqueFd;

constexpr std::size_t kCompareChunk = std::size_t{1} << 20;

std::string systemText(int error) { return std::strerror(error); }

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A work file beside the user's file, removed when it goes out of scope unless renamed away or
// kept on purpose (the only copy of content that could not be put back).
class WorkFile {
 public:
  explicit WorkFile(const std::string& beside) {
    std::string pattern =
        folderOf(beside) + "/" + platform::kTagWorkPrefix + std::to_string(::getpid()) + "-XXXXXX";
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
      error_ = errno;
      return;
    }
    path_ = std::move(pattern);
  }
  ~WorkFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  bool made() const { return !path_.empty(); }
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  bool renameOver(const std::string& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) return false;
    path_.clear();
    return true;
  }
  std::string keep() { return std::exchange(path_, std::string()); }

 private:
  std::string path_;
  int error_ = 0;
};

ssize_t readAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, into, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

// True when length bytes of a from aFrom equal those of b from bFrom.
bool sameBytes(int a, std::uint64_t aFrom, int b, std::uint64_t bFrom, std::uint64_t length) {
  std::vector<char> left(kCompareChunk);
  std::vector<char> right(kCompareChunk);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, length - done));
    if (readAt(a, left.data(), want, aFrom + done) != static_cast<ssize_t>(want) ||
        readAt(b, right.data(), want, bFrom + done) != static_cast<ssize_t>(want) ||
        std::memcmp(left.data(), right.data(), want) != 0) {
      return false;
    }
    done += want;
  }
  return true;
}

std::optional<std::uint64_t> sizeOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Flushes the file at path to the disk; 0, or the errno of the failure (a full disk or a network
// file system may say so only here).
int syncPath(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

// Whether the edited copy holds the original's untouched bytes in full and only a changed tag
// before them; empty text, or why not.
std::string compareAfterLeadingBlock(const UntouchedFrom& untouchedFrom,
                                     const std::string& original, const std::string& copy) {
  const std::optional<std::uint64_t> originalFrom = untouchedFrom(original);
  const std::optional<std::uint64_t> copyFrom = untouchedFrom(copy);
  UniqueFd in(::open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  UniqueFd out(::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in || !out || !originalFrom || !copyFrom) return "the written copy could not be read back";
  const std::optional<std::uint64_t> originalSize = sizeOf(in.get());
  const std::optional<std::uint64_t> copySize = sizeOf(out.get());
  if (!originalSize || !copySize || *originalSize < *originalFrom)
    return "the written copy could not be read back";
  const std::uint64_t audio = *originalSize - *originalFrom;
  if (*copySize != *copyFrom + audio ||
      !sameBytes(in.get(), *originalFrom, out.get(), *copyFrom, audio)) {
    return "the written copy came out incomplete (is the disk full?)";
  }
  return {};
}

// Gives the copy the original's owner, group and mode; false when that cannot be done (another
// user's file, for anyone but an administrator).
bool takeOwnership(const std::string& copy, const struct stat& original) {
  UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return false;
  if ((info.st_uid != original.st_uid || info.st_gid != original.st_gid) &&
      ::fchown(fd.get(), original.st_uid, original.st_gid) != 0) {
    return false;
  }
  // After chown, which clears set-id bits. A file system without permissions (FAT) refuses
  // chmod but gives every file the same mode anyway.
  if (::fstat(fd.get(), &info) == 0 && (info.st_mode & 07777) == (original.st_mode & 07777))
    return true;
  return ::fchmod(fd.get(), original.st_mode & 07777) == 0;
}

// Writes the whole content of the file at source into fd from its start and cuts fd to it;
// 0 or the errno of the failure.
int overwriteWith(int fd, const std::string& source) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return errno;
  const std::optional<std::uint64_t> size = sizeOf(in.get());
  if (!size) return errno;
  std::vector<char> buffer(kCompareChunk);
  for (std::uint64_t done = 0; done < *size;) {
    const ssize_t got = readAt(in.get(), buffer.data(), buffer.size(), done);
    if (got <= 0) return got < 0 ? errno : EIO;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::pwrite(fd, buffer.data() + put, static_cast<std::size_t>(got - put),
                                     static_cast<off_t>(done + static_cast<std::uint64_t>(put)));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return wrote < 0 ? errno : EIO;
      put += wrote;
    }
    done += static_cast<std::uint64_t>(got);
  }
  if (::ftruncate(fd, static_cast<off_t>(*size)) != 0) return errno;
  if (::fsync(fd) != 0 && errno != EINVAL) return errno;
  UniqueFd check(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const std::optional<std::uint64_t> now = sizeOf(fd);
  if (!check || !now || *now != *size || !sameBytes(fd, 0, check.get(), 0, *size)) return EIO;
  return 0;
}

std::string whyNotReplaced(const struct stat& original) {
  if (original.st_nlink > 1) {
    return "it has " + std::to_string(original.st_nlink) +
           " names (hard links), which only an edit in place keeps";
  }
  return "it belongs to another user, which only an edit in place keeps";
}

// Puts the verified copy's content into the file itself: its inode, and with it every name,
// its owner, group and mode, stays. A pristine copy is taken first, so a failure half way can put
// the file back.
TagEditResult editInPlace(const std::string& path, const struct stat& original,
                          const std::string& edited) {
  const std::string why = whyNotReplaced(original);
  WorkFile pristine(path);
  if (!pristine.made()) {
    return {TagEditOutcome::refused,
            why + ", and there is no room for the copy that keeps it safe meanwhile: " +
                systemText(pristine.error())};
  }
  const platform::CopyResult saved = platform::copyFile(
      path, pristine.path(), [](std::uint64_t) { return platform::CopyDecision::proceed; });
  if (saved.outcome != platform::CopyOutcome::copied) {
    return {
        TagEditOutcome::refused,
        why + ", and there is no room for the copy that keeps it safe meanwhile: " + saved.error};
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat now {};
  if (!fd || ::fstat(fd.get(), &now) != 0 || now.st_ino != original.st_ino ||
      now.st_dev != original.st_dev) {
    return {TagEditOutcome::failed, "the file changed while its tag was written"};
  }
  const std::optional<std::uint64_t> newSize = platform::regularFileSize(edited);
  if (!newSize) return {TagEditOutcome::failed, "the written copy could not be read back"};
  // Reserve the room first: running out half way would leave the file to be put back.
  if (*newSize > static_cast<std::uint64_t>(original.st_size) &&
      ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(*newSize)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return {TagEditOutcome::refused, "there is no room for the longer tag: " + systemText(errno)};
  }
  const int error = overwriteWith(fd.get(), edited);
  if (error == 0) return {TagEditOutcome::written, {}};
  if (overwriteWith(fd.get(), pristine.path()) == 0) {
    return {TagEditOutcome::failed, "the tag could not be written into the file (" +
                                        systemText(error) + "); it was put back as it was"};
  }
  const std::string kept = pristine.keep();
  return {TagEditOutcome::failed,
          "the tag could not be written into the file (" + systemText(error) +
              ") and it could not be put back; its earlier content is in " + kept};
}

std::optional<std::uint64_t> readLeading(const std::string& path, char* into, std::size_t size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  const ssize_t got = readAt(fd.get(), into, size, 0);
  if (got < 0) return std::nullopt;
  return static_cast<std::uint64_t>(got);
}

}  // namespace

std::function<std::string(const std::string&, const std::string&)> unchangedAfter(
    UntouchedFrom untouchedFrom) {
  return [untouchedFrom = std::move(untouchedFrom)](const std::string& original,
                                                    const std::string& copy) {
    return compareAfterLeadingBlock(untouchedFrom, original, copy);
  };
}

std::optional<std::uint64_t> id3v2TagEnd(const std::string& path) {
  std::array<unsigned char, 10> header{};
  const auto got = readLeading(path, reinterpret_cast<char*>(header.data()), header.size());
  if (!got) return std::nullopt;
  if (*got < header.size() || std::memcmp(header.data(), "ID3", 3) != 0) return 0;
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if ((header[i] & 0x80) != 0) return std::nullopt;  // not a sync-safe size: not a tag
    size = (size << 7) | header[i];
  }
  const bool footer = (header[5] & 0x10) != 0 && header[3] >= 4;
  return 10 + size + (footer ? 10 : 0);
}

std::optional<std::uint64_t> asfHeaderEnd(const std::string& path) {
  std::array<unsigned char, 24> header{};
  const auto got = readLeading(path, reinterpret_cast<char*>(header.data()), header.size());
  if (!got || *got < header.size()) return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < 8; ++i) size |= std::uint64_t{header[16 + i]} << (8 * i);
  return size;
}

TagEditResult applyVerifiedTagEdit(const std::string& path, const TagEdit& edit) {
  struct stat original {};
  if (::lstat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode))
    return {TagEditOutcome::failed, "it is not a regular file"};
  // What an earlier, killed edit or copy left beside the file goes first.
  platform::removeStaleWorkFiles(folderOf(path));
  WorkFile copy(path);
  if (!copy.made())
    return {TagEditOutcome::failed, "no room for a working copy: " + systemText(copy.error())};
  const platform::CopyResult copied = platform::copyFile(
      path, copy.path(), [](std::uint64_t) { return platform::CopyDecision::proceed; });
  if (copied.outcome != platform::CopyOutcome::copied)
    return {TagEditOutcome::failed, copied.error};
  if (std::optional<std::string> failure = edit.write(copy.path()))
    return {TagEditOutcome::failed, std::move(*failure)};
  if (const int error = syncPath(copy.path()); error != 0)
    return {TagEditOutcome::failed, "cannot write the working copy: " + systemText(error)};
  if (std::string wrong = edit.sameAudio(path, copy.path()); !wrong.empty())
    return {TagEditOutcome::failed, std::move(wrong)};
  if (!edit.readsBack(copy.path()))
    return {TagEditOutcome::failed, "the written tag did not read back"};

  if (original.st_nlink == 1 && takeOwnership(copy.path(), original)) {
    if (!copy.renameOver(path))
      return {TagEditOutcome::failed, "cannot replace the file: " + systemText(errno)};
    return {TagEditOutcome::written, {}};
  }
  return editInPlace(path, original, copy.path());
}

}  // namespace pulsewright::scan
