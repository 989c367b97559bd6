#pragma once
// The command dispatcher: one command text in, one reply text out, on the window thread.

#include <string>
#include <string_view>

#include "core/host.h"

namespace pulsewright::core {

inline constexpr const char* kUnknownFunctionReply = "Error: unknown function";

struct SplitCommand {
  std::string word;
  std::string arguments;
};

// The command word is the first blank-separated token (blanks before it skipped; tabs and other
// white space do not end it). The arguments are everything after it, trimmed of white space at
// both ends.
SplitCommand splitCommand(std::string_view text);

// Runs one command. Never throws: a command that fails inside replies "Error: " and what failed.
std::string runCommand(const Host& host, std::string_view text);

}  // namespace pulsewright::core
