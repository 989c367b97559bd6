/*
 * Keeps one status line on a terminal and redraws it in place. show() and showCount() compose text
 * that fits the width and hand it to drawLocked(), which remembers it in line_ so that print() can
 * restore it after other output. The two Locked helpers expect the caller to hold mutex_. enabled_
 * is settled in the constructor, so it is read without the lock.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace pulsewright::cli {
namespace {

constexpr std::size_t kFallbackWidth = 80;

std::size_t terminalWidth(std::FILE* stream) {
  const std::size_t columns = platform::terminalColumns(stream);
  return columns > 0 ? columns : kFallbackWidth;
}

}  // namespace

std::string clockText(double seconds) {
  // Written as a negation so that NaN, which fails every comparison, also returns empty text
  // instead of reaching the cast.
  if (!(seconds >= 0)) return {};
  // Rounds to the nearest second before splitting, so 59.6 shows as "1:00" and not "0:60".
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

std::string progressLine(std::string_view label, std::size_t done, std::size_t total,
                         std::string_view note, std::size_t width) {
  const std::string counts = std::to_string(done) + "/" + std::to_string(total);
  std::string tail = "  " + counts;
  if (!note.empty()) tail += "  " + std::string(note);
  std::string head(label);
  head += " [";
  // The bar takes what is left, between 10 and 40 columns; the line never reaches the last column
  // (a terminal wraps there).
  const std::size_t fixed = head.size() + 1 + tail.size() + 1;
  // The sizes are unsigned, so a terminal narrower than the fixed parts must give 0 here rather
  // than wrap.
  const std::size_t room = width > fixed ? width - fixed : 0;
  // For "Measuring", 12 of 40, no note and width 80, the fixed parts take 20, the room is 60 and
  // the bar gets 40, of which 12 are filled.
  const std::size_t barWidth = std::clamp<std::size_t>(room, 10, 40);
  const std::size_t filled =
      total == 0 ? 0 : std::min(barWidth, barWidth * std::min(done, total) / total);
  std::string line =
      head + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]" + tail;
  // The minimum bar of 10 can still overrun a narrow terminal, so the end of the line is cut.
  if (line.size() >= width && width > 1) line.resize(width - 1);
  return line;
}

ProgressBar::ProgressBar(std::FILE* stream) : stream_(stream) {
  const char* term = std::getenv("TERM");
  enabled_ = platform::isTerminal(stream) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

// Writes to the stream if a bar is still shown, so the stream must stay open longer than this
// object.
ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::show(std::string_view label, std::size_t done, std::size_t total,
                       std::string_view note) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  drawLocked(progressLine(label, done, total, note, terminalWidth(stream_)));
}

void ProgressBar::showCount(std::string_view label, std::size_t count, std::string_view unit) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  std::string line = std::string(label) + " " + std::to_string(count) + " " + std::string(unit);
  const std::size_t width = terminalWidth(stream_);
  if (line.size() >= width && width > 1) line.resize(width - 1);
  drawLocked(line);
}

void ProgressBar::clear() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  clearLocked();
}

void ProgressBar::print(std::FILE* out, std::string_view text) {
  std::lock_guard lock(mutex_);
  // Copied first, because clearLocked() empties line_.
  const std::string shown = line_;
  if (enabled_) clearLocked();
  std::fwrite(text.data(), 1, text.size(), out);
  // Flushed before the bar returns, since out and stream_ may be two buffers feeding one terminal.
  std::fflush(out);
  if (enabled_ && !shown.empty()) drawLocked(shown);
}

void ProgressBar::drawLocked(const std::string& line) {
  // Carriage return, the line, then erase whatever a longer earlier line left to its right.
  std::fprintf(stream_, "\r%s\033[K", line.c_str());
  std::fflush(stream_);
  line_ = line;
}

void ProgressBar::clearLocked() {
  if (line_.empty()) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  line_.clear();
}

}  // namespace pulsewright::cli
