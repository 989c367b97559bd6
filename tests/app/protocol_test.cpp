// The program against docs/protocol.md: the main window installs every subsystem, and what they
// install must be what the document lists, both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "protocol/protocol_names.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::app {
namespace {

// The names of one set missing from the other, for a readable failure.
template <typename Name>
std::string missing(const std::set<Name>& from, const std::set<Name>& in) {
  std::ostringstream text;
  for (const Name& name : from) {
    if (!in.contains(name)) text << name << ' ';
  }
  return text.str();
}

MainWindowOptions optionsIn(const test::TempDir& dir) {
  MainWindowOptions options;
  options.dataDir = (dir.path() / "data").string();
  options.configDir = (dir.path() / "config").string();
  return options;
}

TEST(Protocol, TheInstalledCommandsAndMessagesAreTheDocumentsOwn) {
  test::TempDir dir;
  MainWindow mainWindow(optionsIn(dir));
  mainWindow.initialise();

  const std::vector<std::string> commands = mainWindow.host().commandNames();
  const std::set<std::string> installed(commands.begin(), commands.end());
  const std::set<std::string> documented(protocol::kCommands.begin(), protocol::kCommands.end());
  EXPECT_EQ(documented.size(), protocol::kCommands.size()) << "a command is listed twice";
  EXPECT_EQ(missing(installed, documented), "") << "installed, not in docs/protocol.md";
  EXPECT_EQ(missing(documented, installed), "") << "in docs/protocol.md, not installed";

  const std::vector<unsigned> numbers = mainWindow.host().messageNumbers();
  const std::set<unsigned> handled(numbers.begin(), numbers.end());
  const std::set<unsigned> listed(protocol::kMessages.begin(), protocol::kMessages.end());
  EXPECT_EQ(missing(handled, listed), "") << "handled, not in docs/protocol.md";
  EXPECT_EQ(missing(listed, handled), "") << "in docs/protocol.md, not handled";
  mainWindow.shutdown();
}

}  // namespace
}  // namespace pulsewright::app
