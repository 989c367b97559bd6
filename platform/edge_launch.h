#pragma once
// Windows only: how the page file is opened. Microsoft Edge's app mode gives the page a window of
// its own (no tabs, no address bar); without Edge the default browser opens the file.

#include <optional>
#include <string>
#include <vector>

namespace pulsewright::platform {

// Where msedge.exe is looked for, in order: the default values of App Paths keys (the user's, then
// the machine's), then folders.
struct EdgeSearch {
  std::vector<std::string> userKeys;     // under HKEY_CURRENT_USER
  std::vector<std::string> machineKeys;  // under HKEY_LOCAL_MACHINE
  std::vector<std::string> folders;
};

// The system's places: App Paths\msedge.exe under HKCU and HKLM, then
// %ProgramFiles(x86)% and %ProgramFiles% \Microsoft\Edge\Application.
EdgeSearch systemEdgeSearch();

// The first msedge.exe of the search that exists as a file.
std::optional<std::string> findEdge(const EdgeSearch& search);

// What starts the page file.
struct PageLaunch {
  enum class Kind { appWindow, defaultBrowser } kind = Kind::defaultBrowser;
  std::string program;      // appWindow: msedge.exe
  std::string commandLine;  // appWindow: the whole command line, program first
  std::string file;         // defaultBrowser: the file handed to the shell
};

// Edge's app mode on the file's URL when edge is given, else the default browser on the file.
PageLaunch planPageLaunch(const std::string& pageFile, const std::optional<std::string>& edge);

// Opens pageFile as planned with the Edge that search finds (see openPageFile).
bool launchPageFile(const std::string& pageFile, const EdgeSearch& search);

}  // namespace pulsewright::platform
