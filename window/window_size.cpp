/*
 * Turns a window size into text and back and fits it to a screen, holding no state; a size from
 * the minimum up to kLargest survives the round trip unchanged.
 */
#include <algorithm>
#include <charconv>

#include "window/page_window.h"

namespace pulsewright::window {
namespace {

constexpr int kLargest = 16384;  // larger than any screen; a bigger value is a damaged setting

// Comparing result.ptr with the end rejects trailing characters, so "800px" fails although
// from_chars reads 800.
bool readWhole(std::string_view text, int& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

WindowSize readWindowSize(const std::string& stored) {
  WindowSize size;
  const std::size_t x = stored.find('x');
  int width = 0;
  int height = 0;
  // The split is at the first 'x', so "800x600x2" fails on its height, "600x2".
  if (x == std::string::npos || !readWhole(std::string_view(stored).substr(0, x), width) ||
      !readWhole(std::string_view(stored).substr(x + 1), height) || width <= 0 || height <= 0 ||
      width > kLargest || height > kLargest) {
    return size;
  }
  size.width = std::max(width, kMinWidth);
  size.height = std::max(height, kMinHeight);
  return size;
}

WindowSize fitWorkArea(WindowSize wanted, int areaWidth, int areaHeight) {
  // The minimum is applied last, so it wins over a small screen: 1200 on 1024 gives 1024, on 700
  // gives 800.
  if (areaWidth > 0) wanted.width = std::max(kMinWidth, std::min(wanted.width, areaWidth));
  if (areaHeight > 0) wanted.height = std::max(kMinHeight, std::min(wanted.height, areaHeight));
  return wanted;
}

std::string windowSizeText(WindowSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace pulsewright::window
