#include "app/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log.h"

extern char** environ;

namespace pulsewright::app {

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
    platform::logWarning("cannot start ", program, " to open the page");
    return false;
  }
  // xdg-open hands the page to the browser and ends at once; reap it if it already has, and
  // leave it to init otherwise (the process is short-lived and one per start).
  int status = 0;
  waitpid(child, &status, WNOHANG);
  return true;
}

}  // namespace pulsewright::app
