/*
 * Derives four sibling paths from one hashed key, so processes given the same folder and key meet
 * at the same files. The flock alone decides who is the running instance; the other files carry
 * its address, a window marker and raise requests. Publishing and taking a raise request do
 * nothing until tryAcquire has succeeded, whereas reading the address and requesting a raise need
 * no lock.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iomanip>
#include <sstream>

#include "platform/paths.h"

namespace pulsewright::platform {
namespace {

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

}  // namespace

InstanceLock::InstanceLock(const std::string& lockDir, const std::string& key) {
  ensureDir(lockDir);
  const std::string base = lockDir + "/pulsewright-" + keyHash(key);
  lockPath_ = base + ".lock";
  recordPath_ = base + ".address";
  windowPath_ = base + ".window";
  raisePath_ = base + ".raise";
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::tryAcquire() {
  UniqueFd fd(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return false;
  // The lock belongs to this open file, so a second call while already holding it also returns
  // false and leaves fd_ alone.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  fd_ = std::move(fd);
  return true;
}

bool InstanceLock::publishAddress(const std::string& address) {
  if (!fd_) return false;
  const std::string temporary = recordPath_ + ".tmp";
  {
    UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out || !writeAll(out.get(), address)) return false;
  }
  // The rename swaps the record in whole, so a reader never meets a half-written address.
  return ::rename(temporary.c_str(), recordPath_.c_str()) == 0;
}

std::optional<std::string> InstanceLock::publishedAddress() const {
  UniqueFd in(::open(recordPath_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::nullopt;
  std::string address;
  char buffer[1024];
  ssize_t got;
  while ((got = ::read(in.get(), buffer, sizeof buffer)) > 0)
    address.append(buffer, static_cast<std::size_t>(got));
  if (address.empty()) return std::nullopt;
  return address;
}

bool InstanceLock::publishWindow() {
  if (!fd_) return false;
  UniqueFd marker(::open(windowPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  return static_cast<bool>(marker);
}

bool InstanceLock::showsWindow() const { return ::access(windowPath_.c_str(), F_OK) == 0; }

bool InstanceLock::requestRaise() {
  UniqueFd request(::open(raisePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  return static_cast<bool>(request);
}

bool InstanceLock::takeRaiseRequest() { return fd_ && ::unlink(raisePath_.c_str()) == 0; }

void InstanceLock::release() {
  // Only the holder may delete these files, and does so before unlocking, since afterwards they
  // could belong to the next holder. The lock file stays: unlinking it could let two processes
  // lock different files under one name.
  if (!fd_) return;
  ::unlink(windowPath_.c_str());
  ::unlink(raisePath_.c_str());
  ::unlink(recordPath_.c_str());
  fd_.reset();
}

}  // namespace pulsewright::platform
