#pragma once
// The program's command line.

#include <optional>
#include <string>
#include <vector>

namespace pulsewright::app {

struct ProgramOptions {
  enum class Mode { run, invoke, help, version } mode = Mode::run;
  std::string dataDir;    // empty: the XDG default
  std::string configDir;  // empty: the XDG default
  std::string address = "127.0.0.1";
  unsigned short port = 0;  // 0: a free port
  bool openBrowser = true;
  bool browser = false;  // the page in the user's browser rather than the program's own window
  std::optional<std::string> serviceUrl;
  std::optional<std::string> choose;  // invoke: what the folder chooser returns
  std::string tempoModule;
  std::string logFile;
  std::vector<std::string> commands;  // invoke: the command texts in order
};

// Throws std::invalid_argument with a message for the user on a bad command line.
ProgramOptions parseOptions(const std::vector<std::string>& arguments);

std::string usageText();

}  // namespace pulsewright::app
