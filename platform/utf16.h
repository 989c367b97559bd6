#pragma once
// Windows only: the program carries every text, file names included, as UTF-8; the system's wide
// (UTF-16) calls get and give them through these two conversions, so no name is squeezed through
// the ANSI code page. Invalid input is converted with replacement characters, never dropped.

#include <string>
#include <string_view>

namespace pulsewright::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace pulsewright::platform
