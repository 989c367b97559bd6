/*
 * Hands the page's address to the browser through a small HTML file instead of as an argument. The
 * file name carries the process id, and that ties the two halves together: openPageInBrowser
 * writes the name, and removeStalePageOpeners later parses it to tell whether the writer still
 * runs. A change to the name's form must be made in both.
 */
#include "app/browser.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/browser_launch.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

namespace pulsewright::app {

bool hasDisplay() { return platform::hasDisplay(); }

bool openInBrowser(const std::string& url) { return platform::openInBrowser(url); }

namespace {

constexpr std::string_view kOpenerPrefix = "pulsewright-open-";

// Escapes both quote kinds as well, since openerPage puts the result inside double-quoted
// attributes: a URL's "a=1&b=2" becomes "a=1&amp;b=2", which the browser decodes again.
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

}  // namespace

std::string openerPage(const std::string& url) {
  const std::string target = htmlEscaped(url);
  return "<!doctype html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" +
         target + "\">\n<title>Pulsewright</title>\n<p><a href=\"" + target +
         "\">Open Pulsewright</a></p>\n";
}

std::string openPageInBrowser(const std::string& url, const std::string& folder) {
  std::string path = folder + platform::folderSeparator() + std::string(kOpenerPrefix) +
                     std::to_string(platform::currentProcessId()) + ".html";
  if (!platform::writePrivateFile(path, openerPage(url))) {
    platform::logWarning("cannot write ", path, " to open the page: ", std::strerror(errno));
    return {};
  }
  if (!platform::openPageFile(path)) {
    // The empty result gives the caller no path to clean up, so the file has to go here.
    platform::removeFile(path);
    return {};
  }
  return path;
}

void removeStalePageOpeners(const std::string& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(platform::utf8Path(folder), error), end;
       !error && it != end; it.increment(error)) {
    // As UTF-8 bytes: the folder may hold names the system's narrow code page cannot spell.
    const std::u8string utf8 = it->path().filename().u8string();
    const std::string name(utf8.begin(), utf8.end());
    // The prefix has 17 characters and ".html" 5, so a name needs at least 23, leaving one or more
    // for the id.
    if (name.size() <= kOpenerPrefix.size() + 5 ||
        name.compare(0, kOpenerPrefix.size(), kOpenerPrefix) != 0 ||
        name.compare(name.size() - 5, 5, ".html") != 0) {
      continue;
    }
    const std::string digits =
        name.substr(kOpenerPrefix.size(), name.size() - kOpenerPrefix.size() - 5);
    // Nine digits at most, and digits only, so std::stoull below cannot throw; files with longer
    // ids stay.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto id = static_cast<std::uint64_t>(std::stoull(digits));
    if (id == platform::currentProcessId() || platform::processRuns(id)) continue;
    // Kept apart from error, which would end the loop if one removal failed.
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace pulsewright::app
