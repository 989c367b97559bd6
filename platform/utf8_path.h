#pragma once
// A UTF-8 file name as the standard library's path: its bytes on Linux, UTF-16 on Windows, so
// that streams open names outside the ANSI code page too (a narrow name would go through it).

#include <filesystem>
#include <string>
#include <string_view>

namespace pulsewright::platform {

inline std::filesystem::path utf8Path(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The other way: a path as UTF-8 text (path::string() would go through the ANSI code page on
// Windows, and throw on what it cannot hold).
inline std::string utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace pulsewright::platform
