#pragma once
// A one-line progress bar on a terminal. It draws only when its stream is a terminal, so output
// that is piped or redirected carries no bar at all.
//
// Thread-safe: notifications draw it from the window thread while the main thread prints results
// through print(), which clears the bar first so that lines never mix with it.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace pulsewright::cli {

class ProgressBar {
 public:
  // Draws on stream when it is a terminal (and TERM is not "dumb").
  explicit ProgressBar(std::FILE* stream);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool enabled() const { return enabled_; }
  // A bar for done of total, with the label in front and a note (time left) behind it.
  void show(std::string_view label, std::size_t done, std::size_t total,
            std::string_view note = {});
  // A counter without a known total ("Scanning: 120 files").
  void showCount(std::string_view label, std::size_t count, std::string_view unit);
  // Removes the bar from the screen.
  void clear();
  // Writes text to out with the bar out of the way, then draws it again.
  void print(std::FILE* out, std::string_view text);

 private:
  void drawLocked(const std::string& line);
  void clearLocked();

  std::FILE* stream_;
  bool enabled_ = false;
  std::mutex mutex_;
  std::string line_;  // what is on screen now; empty when nothing is
};

// The text of a bar line: "label [#####-----]  12/40  note", fitting width columns.
std::string progressLine(std::string_view label, std::size_t done, std::size_t total,
                         std::string_view note, std::size_t width);

// "1:05" for 65 seconds, "1:02:03" above an hour; empty for a negative time.
std::string clockText(double seconds);

}  // namespace pulsewright::cli
