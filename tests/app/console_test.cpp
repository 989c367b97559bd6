// The console page, run as a program: `pulsewright invoke ...`.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

using pulsewright::test::shellQuote;

struct InvokeResult {
  std::string out;
  int status = -1;
};

// Each call starts a new process, so only what the program keeps under dir carries over from one
// call to the next. The tests rely on this to compare a second run with the first.
InvokeResult invoke(const pulsewright::test::TempDir& dir,
                    const std::vector<std::string>& arguments) {
  std::string command = std::string(PULSEWRIGHT_BINARY) + " invoke --data-dir " +
                        shellQuote(dir.str() + "/data") + " --config-dir " +
                        shellQuote(dir.str() + "/config");
  // Quoting keeps each command one argument. Without it the shell would read the bar in "ScanFiles
  // |pX" as a pipe, and the empty command would vanish.
  for (const auto& argument : arguments) command += " " + shellQuote(argument);
  command += " 2>/dev/null";
  pulsewright::test::CommandOutput run = pulsewright::test::runCapturing(command);
  return {std::move(run.text), run.status};
}

// Each setting is a file of its own, so a test can read, plant or remove one between runs.
std::filesystem::path setting(const pulsewright::test::TempDir& dir, const char* name) {
  return dir.path() / "config/Software/Kestrelune/Pulsewright" / name;
}

TEST(Console, PrintsOneReplyLinePerCommand) {
  pulsewright::test::TempDir dir;
  // Leading spaces are accepted, the empty command still gets its line, and failed commands leave
  // the exit status at 0.
  const InvokeResult run = invoke(dir, {"setFocus", "  setFocus", "ScanFiles |pX", "", "CB_Close"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "reply\t\nreply\t\nreply\tError: unknown function\nreply\tError: unknown function\n"
            "reply\tError: unknown function\n");
}

TEST(Console, SelPathReturnsTheChoiceAndEscapesControlCharacters) {
  pulsewright::test::TempDir dir;
  // The choice holds a real tab, a backslash and a newline. The reply writes each as two
  // characters and so stays on one line, while the stored setting keeps the raw text.
  InvokeResult run = invoke(dir, {"--choose", "/music/a\tb\\c\nd", "selPath"});
  EXPECT_EQ(run.out, "reply\t/music/a\\tb\\\\c\\nd\n");
  EXPECT_EQ(pulsewright::test::readFile(setting(dir, "LastDir")), "/music/a\tb\\c\nd");
  run = invoke(dir, {"selPath"});  // no choice: the chooser is cancelled
  EXPECT_EQ(run.out, "reply\t\n");
  EXPECT_EQ(pulsewright::test::readFile(setting(dir, "LastDir")), "/music/a\tb\\c\nd");
}

TEST(Console, MakesTheInstallationIdentifierOnceAndNotWhileIdIsSet) {
  pulsewright::test::TempDir dir;
  invoke(dir, {"setFocus"});
  const std::string uuid = pulsewright::test::readFile(setting(dir, "UUID"));
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{32}"))) << uuid;
  EXPECT_FALSE(std::filesystem::exists(setting(dir, "ID")));

  invoke(dir, {"setFocus"});
  EXPECT_EQ(pulsewright::test::readFile(setting(dir, "UUID")), uuid) << "a second run keeps it";

  // Removed first, since the file left by the earlier runs would otherwise still be there and hide
  // whether ID prevents a new one.
  std::filesystem::remove(setting(dir, "UUID"));
  pulsewright::test::writeFile(setting(dir, "ID"), "42");
  invoke(dir, {"setFocus"});
  EXPECT_FALSE(std::filesystem::exists(setting(dir, "UUID"))) << "none is made while ID is set";
}

TEST(Console, RefusesABadCommandLine) {
  pulsewright::test::TempDir dir;
  EXPECT_NE(invoke(dir, {"--port"}).status, 0);
}

}  // namespace
