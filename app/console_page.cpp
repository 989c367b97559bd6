/*
 * Prints replies and page calls as lines on a stdio stream. callFunction goes through printLine,
 * and one mutex keeps output from several threads whole, including the message boxes that go to
 * stderr.
 */
#include "app/console_page.h"

namespace pulsewright::app {

std::string escapeConsoleText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Escaping the backslash itself keeps a literal backslash followed by n distinct from a line
      // feed.
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      case '\n': escaped += "\\n"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

ConsolePage::ConsolePage(std::FILE* out, std::optional<std::string> chosenPath)
    : out_(out),
      chosenPath_(std::move(chosenPath)) {}

void ConsolePage::printLine(std::string_view name, std::string_view text) {
  std::lock_guard lock(mutex_);
  const std::string line = std::string(name) + "\t" + escapeConsoleText(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  // A piped stream is normally block-buffered; flushing lets a reader see each line at once.
  std::fflush(out_);
}

platform::PageCallResult ConsolePage::callFunction(const std::string& name,
                                                   const std::vector<std::string>& args) {
  // Only the first argument is printed, or empty text when there is none.
  printLine(name, args.empty() ? std::string_view() : std::string_view(args.front()));
  platform::PageCallResult result;
  result.ok = true;
  result.isString = true;
  return result;
}

std::optional<std::string> ConsolePage::choose(const std::string&) { return chosenPath_; }

void ConsolePage::messageBox(const std::string& text, const std::string& title) {
  std::lock_guard lock(mutex_);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

}  // namespace pulsewright::app
