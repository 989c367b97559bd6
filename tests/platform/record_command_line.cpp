// A stand-in for a browser: writes the command line it was started with, and the contents of the
// file its --app= URL names, beside itself, then ends.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/utf16.h"

int main() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::filesystem::path folder = std::filesystem::path(self).parent_path();
  const std::string line = pulsewright::platform::narrow(GetCommandLineW());
  std::ofstream(folder / "command-line.tmp", std::ios::binary) << line;
  std::filesystem::rename(folder / "command-line.tmp", folder / "command-line.txt");
  return 0;
}
