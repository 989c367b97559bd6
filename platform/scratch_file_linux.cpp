#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/scratch_file.h"

namespace pulsewright::platform {
namespace {

std::string systemText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

void ScratchFile::fail(const std::string& what) {
  code_ = std::error_code(errno, std::generic_category());
  error_ = systemText(what);
}

ScratchFile::ScratchFile(const std::string& beside) {
  std::string pattern = beside + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    fail("cannot create a file beside " + beside);
    return;
  }
  handle_ = fd;
  path_ = std::move(pattern);
  ::fchmod(fd, 0644);
}

// mkostemp's own mode (0600): such a file is replaced by a copy before anyone reads it.
ScratchFile::ScratchFile(const NameStart& start) {
  std::string pattern = start.text + "XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    fail("cannot create " + pattern);
    return;
  }
  handle_ = fd;
  path_ = std::move(pattern);
}

ScratchFile::~ScratchFile() { close(); }

bool ScratchFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + path_);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool ScratchFile::writeAt(std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t wrote =
        ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + path_);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    offset += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

// Don't retry close on EINTR: the descriptor is gone either way on Linux.
void ScratchFile::close() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

void ScratchFile::remove() {
  close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool ScratchFile::replace(const std::string& destination) {
  close();
  // The previous file goes first: renaming over an existing file makes ext4 start writing the
  // new one to disk at once (its guard for replaced files), time a scratch file should not cost.
  ::unlink(destination.c_str());
  if (::rename(path_.c_str(), destination.c_str()) == 0) return true;
  fail("cannot rename the work file to " + destination);
  return false;
}

bool ScratchFile::replaceAtomically(const std::string& destination) {
  close();
  if (::rename(path_.c_str(), destination.c_str()) == 0) return true;
  fail("cannot rename the work file to " + destination);
  return false;
}

RegularFileCheck checkRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {std::nullopt, "cannot find the file"};
  if (!S_ISREG(info.st_mode)) return {std::nullopt, "not a regular file"};
  return {static_cast<std::uint64_t>(info.st_size), {}};
}

}  // namespace pulsewright::platform
