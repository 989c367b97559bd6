/*
 * Opens a regular file and reads it with pread at explicit offsets, so no read depends on an
 * earlier one. The constructor stores the descriptor only after its last check; a refused file
 * leaves the object closed, and reads then return 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/read_only_file.h"

namespace pulsewright::platform {

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // Not blocking, and looked at again once open: a pipe that took the file's place meanwhile must
  // not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

std::size_t ReadOnlyFile::readAt(std::uint64_t offset, void* into, std::size_t count) const {
  if (handle_ == kClosed) return 0;
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(static_cast<int>(handle_), bytes + done, count - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // An error drops the count of earlier rounds, so 0 may come back with the buffer partly
    // filled.
    if (got < 0) return 0;
    // End of file: with 10 bytes left and 16 asked, one round gives 10, the next 0, and the result
    // is 10.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace pulsewright::platform
