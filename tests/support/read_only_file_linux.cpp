/*
 * Sets the file to mode 0444 on construction and back to 0644 on destruction; for root the
 * immutable flag is set after the first change and cleared before the second, because an immutable
 * file refuses chmod.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/read_only_file.h"

namespace pulsewright::test {
namespace {

bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Changes one bit of the flags just read, since the set call takes the whole word and would
    // otherwise drop the file's other attributes.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(std::string path) : path_(std::move(path)) {
  ::chmod(path_.c_str(), 0444);
  if (::geteuid() != 0) {
    ok_ = true;
    return;
  }
  ok_ = setImmutable(path_, true);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (::geteuid() == 0 && ok_) setImmutable(path_, false);
  ::chmod(path_.c_str(), 0644);
}

}  // namespace pulsewright::test
