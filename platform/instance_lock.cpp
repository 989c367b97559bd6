/*
 * Keeps one process per key by holding an exclusive flock, and passes small messages between the
 * holder and later starts through files beside the lock file. The constructor derives the file
 * names and opens the folder; later calls name files relative to that descriptor. tryAcquire fills
 * fd_, which the holder's calls test before they touch a file. A later start reads the records or
 * creates the raise file, which the holder consumes by deleting it.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "platform/paths.h"

namespace pulsewright::platform {
namespace {

constexpr std::size_t kMaxRecordBytes = 4096;

// FNV-1a: stable across builds, so every build of the program agrees on the lock's name.
std::string keyHash(const std::string& key) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  std::ostringstream text;
  text << std::hex << std::setw(16) << std::setfill('0') << hash;
  return text.str();
}

std::string systemError(int error) { return std::strerror(error); }

// The folder, opened (never through a link) once it is known to be this user's alone to write;
// otherwise problem says why not.
UniqueFd openPrivateFolder(const std::string& dir, std::string& problem) {
  const std::size_t slash = dir.find_last_of('/');
  // Only the parents go through ensureDir, for /a/b/c that is /a/b, so that the last folder gets
  // its 0700 from the mkdir below.
  if (slash != std::string::npos && slash > 0) ensureDir(dir.substr(0, slash));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "the folder " + dir + " cannot be made: " + systemError(errno);
    return UniqueFd();
  }
  // The checks below use this descriptor and not the path, so the folder checked is the one later
  // calls use, even if the path is replaced meanwhile.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    problem = errno == ELOOP || errno == ENOTDIR
                  ? "the folder " + dir + " is a link or not a folder; remove it and start again"
                  : "the folder " + dir + " cannot be opened: " + systemError(errno);
    return UniqueFd();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    problem = "the folder " + dir + " cannot be read: " + systemError(errno);
    return UniqueFd();
  }
  if (info.st_uid != ::geteuid()) {
    problem = "the folder " + dir + " belongs to another user; remove it and start again";
    return UniqueFd();
  }
  // Reading by others is accepted: 0755 & 0022 is 0, while 0775 & 0022 is 0020 and is refused.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = "the folder " + dir +
              " can be written by other users; make it private (chmod 700) and start again";
    return UniqueFd();
  }
  return fd;
}

// A file's whole text, at most kMaxRecordBytes of it; nullopt when it cannot be read.
std::optional<std::string> readSmallFile(int dirFd, const std::string& name) {
  UniqueFd in(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return std::nullopt;
  std::string text;
  char buffer[1024];
  ssize_t got;
  while (text.size() < kMaxRecordBytes && (got = ::read(in.get(), buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists but may not be
// signalled.
bool processRuns(pid_t id) { return ::kill(id, 0) == 0 || errno == EPERM; }

}  // namespace

InstanceLock::InstanceLock(const std::string& lockDir, const std::string& key) : dir_(lockDir) {
  const std::string base = "pulsewright-" + keyHash(key);
  lockName_ = base + ".lock";
  recordName_ = base + ".address";
  windowName_ = base + ".window";
  raiseName_ = base + ".raise";
  dirFd_ = openPrivateFolder(lockDir, problem_);
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::tryAcquire() {
  if (!dirFd_) return false;
  UniqueFd fd(
      ::openat(dirFd_.get(), lockName_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    problem_ =
        "the lock file " + dir_ + "/" + lockName_ + " cannot be opened: " + systemError(errno);
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      problem_ =
          "the lock file " + dir_ + "/" + lockName_ + " cannot be locked: " + systemError(errno);
    return false;
  }
  problem_.clear();
  // The lock lasts as long as this descriptor is open, so it must outlive the call.
  fd_ = std::move(fd);
  // Whatever record is there was left by a holder that was killed: it describes no one now.
  removeRecords();
  return true;
}

bool InstanceLock::publishAddress(const std::string& address) {
  if (!fd_) return false;
  // The address is written aside and renamed into place, so a reader finds the old record or the
  // whole new one, never a part. O_EXCL refuses an existing file, hence the unlink of a leftover
  // first.
  const std::string temporary = recordName_ + ".tmp";
  ::unlinkat(dirFd_.get(), temporary.c_str(), 0);
  {
    UniqueFd out(::openat(dirFd_.get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out || !writeAll(out.get(), address)) return false;
  }
  return ::renameat(dirFd_.get(), temporary.c_str(), dirFd_.get(), recordName_.c_str()) == 0;
}

std::optional<std::string> InstanceLock::publishedAddress() const {
  if (!dirFd_) return std::nullopt;
  std::optional<std::string> address = readSmallFile(dirFd_.get(), recordName_);
  if (!address || address->empty()) return std::nullopt;
  return address;
}

bool InstanceLock::publishWindow() {
  if (!fd_) return false;
  UniqueFd marker(::openat(dirFd_.get(), windowName_.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The holder's process number, so that a later start can tell a marker its holder left behind.
  return marker && writeAll(marker.get(), std::to_string(::getpid()));
}

bool InstanceLock::showsWindow() const {
  if (!dirFd_) return false;
  const std::optional<std::string> marker = readSmallFile(dirFd_.get(), windowName_);
  if (!marker) return false;
  // An empty marker is an older build's, which always removed it itself.
  if (marker->empty()) return true;
  long id = 0;
  const auto [end, error] = std::from_chars(marker->data(), marker->data() + marker->size(), id);
  // The whole marker must be a positive number: "12x" stops early at the x, and kill with 0 would
  // test the caller's own process group and succeed.
  if (error == std::errc() && end == marker->data() + marker->size() && id > 0 &&
      processRuns(static_cast<pid_t>(id))) {
    return true;
  }
  ::unlinkat(dirFd_.get(), windowName_.c_str(), 0);
  return false;
}

bool InstanceLock::requestRaise() {
  if (!dirFd_) return false;
  UniqueFd request(::openat(dirFd_.get(), raiseName_.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  return static_cast<bool>(request);
}

bool InstanceLock::takeRaiseRequest() {
  // Deleting is both test and reset: it succeeds only if the file was there, so two requests
  // between calls give one true.
  return fd_ && ::unlinkat(dirFd_.get(), raiseName_.c_str(), 0) == 0;
}

// Needs the lock held. The lock file itself stays: were it unlinked, one process could hold the
// old file while another locked a new one of the same name.
void InstanceLock::removeRecords() const {
  for (const std::string* name : {&windowName_, &raiseName_, &recordName_})
    ::unlinkat(dirFd_.get(), name->c_str(), 0);
}

void InstanceLock::release() {
  // A process that never got the lock stops here, so its destructor leaves the running instance's
  // records alone.
  if (!fd_) return;
  // The records go while the lock is still held; afterwards they could be a new holder's.
  removeRecords();
  fd_.reset();
}

}  // namespace pulsewright::platform
