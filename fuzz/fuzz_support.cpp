#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/log.h"
#include "platform/unique_fd.h"

namespace pulsewright::fuzz {
namespace {

std::string makeScratchDir() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                   ? std::filesystem::path("/dev/shm")
                                   : std::filesystem::temp_directory_path();
  std::string pattern = (base / "pulsewright-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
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
  if (!fd || !platform::writeAll(fd.get(), std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  return path;
}

}  // namespace pulsewright::fuzz
