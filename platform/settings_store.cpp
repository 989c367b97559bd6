/*
 * Maps a key path and value name to one file under the config folder and reads, replaces or
 * deletes that file with POSIX calls. All three operations get the path from fileFor(), so they
 * agree on where a value lives. Nothing is cached: each read goes to the disk, and write() swaps
 * in a finished file by rename.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/log.h"
#include "platform/unique_fd.h"

namespace pulsewright::platform {

SettingsStore::SettingsStore(std::string configDir) : configDir_(std::move(configDir)) {}

// With configDir_ "/c", key "A\B" and value "V" this gives "/c/A/B/V". A trailing backslash adds
// no second slash, and an empty key puts the value directly in the config folder.
std::string SettingsStore::fileFor(const std::string& keyPath, const std::string& valueName) const {
  std::string relative;
  for (char c : keyPath) relative += (c == '\\') ? '/' : c;
  if (!relative.empty() && relative.back() != '/') relative += '/';
  return configDir_ + "/" + relative + valueName;
}

std::optional<std::string> SettingsStore::read(const std::string& keyPath,
                                               const std::string& valueName) const {
  UniqueFd fd(::open(fileFor(keyPath, valueName).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string value;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A failure part way drops the bytes read so far, so the caller does not mistake a truncated
      // value for the whole.
      return std::nullopt;
    }
    if (got == 0) break;
    value.append(buffer, static_cast<std::size_t>(got));
  }
  return value;
}

bool SettingsStore::write(const std::string& keyPath, const std::string& valueName,
                          const std::string& value) {
  const std::filesystem::path target = fileFor(keyPath, valueName);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) {
    logWarning("settings: cannot create ", target.parent_path().string(), ": ", error.message());
    return false;
  }
  // The temporary sits in the target's own folder because rename() cannot cross file systems.
  const std::string temporary = target.string() + ".tmp-" + std::to_string(::getpid());
  {
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
      logWarning("settings: cannot write ", target.string());
      return false;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the value's
    // name on an empty or partial file.
    if (!writeAll(fd.get(), value) || ::fsync(fd.get()) != 0) {
      ::unlink(temporary.c_str());
      logWarning("settings: cannot write ", target.string());
      return false;
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    logWarning("settings: cannot replace ", target.string());
    return false;
  }
  return true;
}

bool SettingsStore::remove(const std::string& keyPath, const std::string& valueName) {
  const std::string file = fileFor(keyPath, valueName);
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

}  // namespace pulsewright::platform
