/*
 * Gives a fuzz process one scratch folder, made on first use and removed at normal exit. Making it
 * first sweeps the same base folder for those left by processes that no longer exist. Files
 * written through writeScratchFile() replace any of the same name, so repeated inputs do not pile
 * up.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/log.h"
#include "platform/unique_fd.h"

namespace pulsewright::fuzz {
namespace {

// libFuzzer may end a run with _Exit, which skips the removal at exit: the folders of fuzz runs
// that have ended ("pulsewright-fuzz-<pid>-XXXXXX") go when the next one starts.
void removeEndedRunsFolders(const std::filesystem::path& base) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string prefix = "pulsewright-fuzz-";
    if (name.rfind(prefix, 0) != 0) continue;
    const std::size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos) continue;
    const std::string digits = name.substr(prefix.size(), dash - prefix.size());
    // For "pulsewright-fuzz-4321-ab12CD" the digits are "4321". At most nine digits keeps the
    // number within a 32-bit pid_t and keeps std::stol from throwing.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const auto id = static_cast<pid_t>(std::stol(digits));
    // Signal 0 sends nothing and only tests whether the process exists; EPERM means it does, under
    // another user, so its folder stays.
    if (::kill(id, 0) == 0 || errno == EPERM) continue;
    // A separate error code, since the loop stops once error is set and one failed removal should
    // not end the sweep.
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

std::string makeScratchDir() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                   ? std::filesystem::path("/dev/shm")
                                   : std::filesystem::temp_directory_path();
  removeEndedRunsFolders(base);
  std::string pattern =
      (base / ("pulsewright-fuzz-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch folder");
  // The atexit handler cannot capture, so the path needs static storage; being constructed before
  // the handler is registered, it is destroyed only after the handler has run.
  static const std::string made = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return pattern;
}

}  // namespace

const std::string& scratchDir() {
  static const std::string dir = makeScratchDir();
  return dir;
}

void silenceLog() { platform::setLogFile("/dev/null"); }

std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = scratchDir() + "/" + name;
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // Aborts because a target reading a short file would be testing something other than its input.
  if (!fd ||
      !platform::writeAll(fd.get(), std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  return path;
}

}  // namespace pulsewright::fuzz
