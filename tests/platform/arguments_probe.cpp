// Started by CTest with the arguments "Zoë – 日本の曲 🎵" and "plain" (under Wine for the Windows
// build, whose narrow argv holds only what the ANSI code page can): exits 0 when the program reads
// both back as the UTF-8 text they were given as.

#include <cstdio>
#include <string>

#include "platform/console.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = pulsewright::platform::programArguments(argc, argv);
  const std::string unicode = "Zo\u00eb \u2013 \u65e5\u672c\u306e\u66f2 \U0001f3b5";
  if (arguments.size() == 2 && arguments[0] == unicode && arguments[1] == "plain") return 0;
  std::fprintf(stderr, "%zu arguments:", arguments.size());
  for (const std::string& argument : arguments) {
    std::fprintf(stderr, " [");
    for (const char c : argument) std::fprintf(stderr, "%02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "]");
  }
  std::fprintf(stderr, "\n");
  return 1;
}
