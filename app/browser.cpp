/*
 * Starts the user's browser on an address, either passed directly as the program's argument or
 * through a small HTML file that redirects to it. openPageInBrowser chains the steps: it writes
 * the file, turns its path into a file URL, hands that to openInBrowser and deletes the file again
 * if no browser starts. The process id in the file name lets removeStalePageOpeners tell in a
 * later run whether the file's owner is still alive.
 */
#include "app/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "platform/unique_fd.h"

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
  // Without a colon, find gives npos and substr keeps the whole text; "one:two" becomes "one".
  program = program.substr(0, program.find(':'));
  // The array must end in a null pointer, and it borrows the buffers of program and url, so both
  // have to outlive the spawn call.
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    platform::logWarning("cannot start ", program, " to open the page");
    return false;
  }
  // xdg-open hands the page to the browser and ends at once; reap it if it already has, and
  // leave it to init otherwise (the process is short-lived and one per start).
  int status = 0;
  // WNOHANG returns at once even while the child runs. The status is not examined, so true means
  // that the program started, not that the page appeared.
  waitpid(child, &status, WNOHANG);
  return true;
}

namespace {

constexpr std::string_view kOpenerPrefix = "pulsewright-open-";

std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A file URL for a path: every byte but the unreserved ones and "/" percent-encoded.
std::string fileUrl(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    // A negative char would be undefined for isalnum and would index outside hex. As unsigned,
    // byte 0xC3 splits into 12 and 3 and gives "%C3".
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

// Writes the opener page anew, readable and writable by this user only; never through a link.
bool writeOpener(const std::string& path, const std::string& url) {
  ::unlink(path.c_str());
  // O_EXCL refuses an existing name, which is why the unlink comes first: an earlier process with
  // the same id may have left its file.
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  const std::string target = htmlEscaped(url);
  const std::string page =
      "<!doctype html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" +
      target + "\">\n<title>Pulsewright</title>\n<p><a href=\"" + target +
      "\">Open Pulsewright</a></p>\n";
  // The umask can take bits away from the mode given to open; fchmod sets exactly 0600 before the
  // address is written.
  return ::fchmod(fd.get(), 0600) == 0 && platform::writeAll(fd.get(), page);
}

}  // namespace

std::string openPageInBrowser(const std::string& url, const std::string& folder) {
  std::string path =
      folder + "/" + std::string(kOpenerPrefix) + std::to_string(::getpid()) + ".html";
  if (!writeOpener(path, url)) {
    platform::logWarning("cannot write ", path, " to open the page: ", std::strerror(errno));
    return {};
  }
  if (!openInBrowser(fileUrl(path))) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

void removeStalePageOpeners(const std::string& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The 5 is the length of ".html". Requiring more than prefix plus suffix keeps the subtraction
    // below from wrapping and leaves at least one character between them.
    if (name.size() <= kOpenerPrefix.size() + 5 ||
        name.compare(0, kOpenerPrefix.size(), kOpenerPrefix) != 0 ||
        name.compare(name.size() - 5, 5, ".html") != 0) {
      continue;
    }
    const std::string digits =
        name.substr(kOpenerPrefix.size(), name.size() - kOpenerPrefix.size() - 5);
    // Nine digits stay below 1,000,000,000, so stol cannot throw and the value fits a 32-bit
    // pid_t.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto id = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only tests for existence. EPERM means that the process exists under another user,
    // so its file stays too; errno is read only after kill has failed.
    if (id == ::getpid() || ::kill(id, 0) == 0 || errno == EPERM) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace pulsewright::app
