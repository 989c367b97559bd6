/*
 * Mounts a file system of a chosen size on a folder inside base_, trying one way after another
 * until one works and otherwise leaving the reason in why_. mounted_ and fuse_ record which way
 * succeeded, and the destructor picks the matching unmount from them. leaveFree() then uses up
 * space with a filler file until the wanted amount remains.
 */
#include "tests/support/sized_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pulsewright::test {
namespace {
constexpr const char* kFiller = ".filler";
}

SizedFileSystem::SizedFileSystem(std::uint64_t bytes, Kind kind) : mount_(base_ / "mount") {
  std::filesystem::create_directories(mount_);
  const std::string image = (base_ / "fs.img").string();
  const std::string at = "'" + mount_.string() + "'";
  if (kind == Kind::fat) {
    const std::string make = "truncate -s " + std::to_string(bytes) + " '" + image +
                             "' && mkfs.vfat '" + image + "' >/dev/null 2>&1";
    if (runShell(make) != 0) {
      why_ = "mkfs.vfat failed";
      return;
    }
    if (runShell("mount -o loop,utf8=1 '" + image + "' " + at + " 2>/dev/null") == 0) {
      mounted_ = true;
      return;
    }
    if (runShell("fusefat -o rw+ '" + image + "' " + at + " >/dev/null 2>&1") == 0) {
      // fuse_ matters only for the destructor, which has to unmount through the FUSE tools.
      mounted_ = fuse_ = true;
      return;
    }
    why_ = "neither a loop mount nor fusefat works here";
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
    return;
  }
  why_ = std::string("tmpfs: ") + std::strerror(errno);
  // The image uses 1024-byte blocks, and -m 0 reserves none for root, so an ordinary writer can
  // use all the free ones.
  const std::string command = "truncate -s " + std::to_string(bytes) + " '" + image +
                              "' && mkfs.ext4 -q -b 1024 -m 0 '" + image + "' && fuse2fs '" +
                              image + "' " + at + " -o fakeroot >/dev/null 2>&1";
  if (runShell(command) == 0) {
    mounted_ = fuse_ = true;
    return;
  }
  why_ += "; fuse2fs failed too";
}

SizedFileSystem::~SizedFileSystem() {
  // Unmounting happens in this body because base_, whose folder holds the mount point, is removed
  // right afterwards as a member.
  if (!mounted_) return;
  if (fuse_) {
    runShell("fusermount -u '" + mount_.string() + "' 2>/dev/null || umount '" + mount_.string() +
             "'");
  } else {
    ::umount2(mount_.c_str(), MNT_DETACH);
  }
}

std::uint64_t SizedFileSystem::blockSize() const {
  struct statvfs info {};
  ::statvfs(mount_.c_str(), &info);
  return info.f_frsize;
}

std::uint64_t SizedFileSystem::freeBytes() const {
  struct statvfs info {};
  ::statvfs(mount_.c_str(), &info);
  // f_bavail leaves out blocks reserved for root and is counted in units of f_frsize.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t SizedFileSystem::leaveFree(std::uint64_t bytes) {
  const std::filesystem::path filler = mount_ / kFiller;
  // The old filler goes first, so each call measures from the unfilled state and can also raise
  // the free space.
  std::filesystem::remove(filler);
  const std::uint64_t available = freeBytes();
  // With 1048576 bytes available and 4096 wanted, the filler gets 1044480. It is allocated as real
  // blocks, since merely setting a length could leave a sparse file that takes no room. If no more
  // than the wanted amount is available, no filler is made.
  if (available > bytes) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::posix_fallocate(fd, 0, static_cast<off_t>(available - bytes));
      ::close(fd);
    }
  }
  // Measured again, because block rounding and the filler's own bookkeeping can shift the result.
  return freeBytes();
}

}  // namespace pulsewright::test
