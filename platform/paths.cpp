#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pulsewright::platform {
namespace {

std::string homeDir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; otherwise the config folder would become /.config/pulsewright
  // at the root.
  return home != nullptr && *home != '\0' ? home : "/tmp";
}

std::string xdgDir(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore relative paths in these variables.
  if (value != nullptr && value[0] == '/') return std::string(value) + "/pulsewright";
  return homeDir() + "/" + fallbackUnderHome + "/pulsewright";
}

}  // namespace

std::string defaultDataDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }
std::string defaultConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

std::string runtimeDir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  return value != nullptr && value[0] == '/' ? value : "";
}

std::string instanceDir(const std::string& dataDir) {
  const std::string runtime = runtimeDir();
  // Without a runtime folder, a folder of the data folder's own that InstanceLock makes private:
  // the data folder itself may be readable, or even writable, by others.
  return runtime.empty() ? dataDir + "/instance" : runtime;
}

std::string executableDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return exe.parent_path().string();
}

std::string narrowExecutableDir() { return {}; }

bool ensureDir(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // This check gives the answer because create_directories also returns false when the folder
  // already exists.
  return std::filesystem::is_directory(dir, error);
}

std::string currentDir() {
  std::error_code error;
  auto dir = std::filesystem::current_path(error);
  return error ? std::string() : dir.string();
}

std::string userHomeDir() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? home : "/";
}

}  // namespace pulsewright::platform
