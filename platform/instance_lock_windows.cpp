// Windows: the lock is a named mutex, Local\Pulsewright-<hash of the data folder>, whose existence
// is the lock: the first process creates it, a later one finds it there; the system drops it when
// the holder's last handle closes, crash or not. The records (page address, window, raise
// request) are files in the lock folder, as on Linux.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/utf16.h"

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

std::string mutexName(const std::string& lockPath) {
  return "Local\\Pulsewright-" + keyHash(lockPath);
}

std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

bool writeWhole(const std::string& path, const std::string& bytes) {
  const auto temporary = pathOf(path + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, pathOf(path), error);
  return !error;
}

std::string pathIn(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

bool removeFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::remove(pathOf(path), error);
}

}  // namespace

// The lock folder is the user's own (%LOCALAPPDATA%), which other users cannot write, so the
// Linux checks of the folder's owner and mode have no counterpart here.
InstanceLock::InstanceLock(const std::string& lockDir, const std::string& key) : dir_(lockDir) {
  if (!ensureDir(lockDir)) problem_ = "the folder " + lockDir + " cannot be made";
  const std::string base = "pulsewright-" + keyHash(key);
  lockName_ = base + ".lock";
  recordName_ = base + ".address";
  windowName_ = base + ".window";
  raiseName_ = base + ".raise";
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::tryAcquire() {
  if (fd_) return true;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, widen(mutexName(pathIn(dir_, lockName_))).c_str());
  if (mutex == nullptr) return false;
  std::shared_ptr<void> owned(mutex, [](void* handle) { CloseHandle(handle); });
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  UniqueFd fd(_wopen(widen(pathIn(dir_, lockName_)).c_str(),
                     _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
  if (!fd) {
    problem_ = "the lock file " + pathIn(dir_, lockName_) + " cannot be opened";
    return false;
  }
  problem_.clear();
  fd_ = std::move(fd);
  systemLock_ = std::move(owned);
  // Whatever record is there was left by a holder that was killed: it describes no one now.
  removeRecords();
  return true;
}

bool InstanceLock::publishAddress(const std::string& address) {
  return fd_ && writeWhole(pathIn(dir_, recordName_), address);
}

std::optional<std::string> InstanceLock::publishedAddress() const {
  std::ifstream in(pathOf(pathIn(dir_, recordName_)), std::ios::binary);
  std::string address((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (address.empty()) return std::nullopt;
  return address;
}

bool InstanceLock::publishWindow() { return fd_ && writeWhole(pathIn(dir_, windowName_), ""); }

bool InstanceLock::showsWindow() const {
  std::error_code error;
  return std::filesystem::exists(pathOf(pathIn(dir_, windowName_)), error);
}

bool InstanceLock::requestRaise() { return writeWhole(pathIn(dir_, raiseName_), ""); }

bool InstanceLock::takeRaiseRequest() { return fd_ && removeFile(pathIn(dir_, raiseName_)); }

void InstanceLock::removeRecords() const {
  for (const std::string* name : {&windowName_, &raiseName_, &recordName_})
    removeFile(pathIn(dir_, *name));
}

void InstanceLock::release() {
  if (!fd_) return;
  removeRecords();
  fd_.reset();
  systemLock_.reset();
}

}  // namespace pulsewright::platform
