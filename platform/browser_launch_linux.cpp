// Linux: the browser is $BROWSER or xdg-open, started with posix_spawnp.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/browser_launch.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace pulsewright::platform {

bool hasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

bool openInBrowser(const std::string& url) {
  const char* browser = std::getenv("BROWSER");
  // $BROWSER may list several programs separated by ":"; the first is tried.
  std::string program = browser != nullptr && *browser != '\0' ? browser : "xdg-open";
  program = program.substr(0, program.find(':'));
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    logWarning("cannot start ", program, " to open the page");
    return false;
  }
  // xdg-open hands the page to the browser and ends at once; reap it if it already has, and
  // leave it to init otherwise (the process is short-lived and one per start).
  int status = 0;
  waitpid(child, &status, WNOHANG);
  return true;
}

bool openPageFile(const std::string& path) { return openInBrowser(fileUrl(path)); }

std::string fileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += hex[byte >> 4];
      url += hex[byte & 0xF];
    }
  }
  return url;
}

bool writePrivateFile(const std::string& path, const std::string& bytes) {
  ::unlink(path.c_str());
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  return ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), bytes);
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace pulsewright::platform
