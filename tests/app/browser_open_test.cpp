// The program opens its page in the browser without the page's secret on any command line: a
// stand-in browser ($BROWSER) records the arguments it was given and what they lead to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pulsewright::test::readFile;
using pulsewright::test::TempDir;
using pulsewright::test::writeFile;
using namespace std::chrono_literals;

// Waits until the file exists with content, for up to 30 s.
bool appears(const fs::path& file) {
  for (int i = 0; i < 600; ++i) {
    std::error_code error;
    if (fs::exists(file, error) && fs::file_size(file, error) > 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class BrowserOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in browser: its arguments, and for a file:// argument the file's mode and content.
    writeFile(
        dir / "browser.sh",
        "#!/bin/sh\n"
        "out=\"$(dirname \"$0\")\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/args.tmp\"\n"
        "file=$(printf '%s' \"$1\" | sed -n 's|^file://||p')\n"
        "if [ -n \"$file\" ]; then stat -c %a \"$file\" > \"$out/mode\"; cat \"$file\" > \"$out/opener\"; fi\n"
        "cat /proc/$$/cmdline | tr '\\0' ' ' > \"$out/cmdline\"\n"
        "mv \"$out/args.tmp\" \"$out/args\"\n");
    fs::permissions(dir / "browser.sh", fs::perms::owner_all);
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
  }

  // Starts the program with a display and the stand-in browser; its first line of output.
  void start() {
    const std::string out = (dir / "stdout").string();
    std::vector<std::string> args = {PULSEWRIGHT_BINARY,
                                     "--data-dir",
                                     (dir / "data").string(),
                                     "--config-dir",
                                     (dir / "config").string(),
                                     "--port",
                                     "0"};
    std::vector<std::string> env = {"DISPLAY=:99", "BROWSER=" + (dir / "browser.sh").string(),
                                    "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                    "HOME=" + dir.str(), "PATH=/usr/bin:/bin"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(
        posix_spawn(&program, PULSEWRIGHT_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(appears(dir / "stdout"));
    const std::string printed = readFile(dir / "stdout");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(printed, match, std::regex("(http://[^ ]+token=([0-9a-f]{32}))")))
        << printed;
    url = match[1];
    token = match[2];
  }

  void stop() {
    if (program <= 0) return;
    ::kill(program, SIGTERM);
    int status = 0;
    ::waitpid(program, &status, 0);
    program = -1;
  }

  void TearDown() override { stop(); }

  TempDir dir;
  pid_t program = -1;
  std::string url;
  std::string token;
};

TEST_F(BrowserOpenTest, TheBrowserIsNotGivenTheSecret) {
  start();
  ASSERT_TRUE(appears(dir / "args")) << "the stand-in browser was not started";
  const std::string args = readFile(dir / "args");
  EXPECT_EQ(args.find(token), std::string::npos) << args;
  EXPECT_EQ(readFile(dir / "cmdline").find(token), std::string::npos);
  // What the browser was given leads to the page: a file of this user's alone.
  EXPECT_EQ(args.rfind("file://" + (dir / "runtime").string() + "/pulsewright-open-", 0), 0u)
      << args;
  EXPECT_EQ(readFile(dir / "mode"), "600\n");
  EXPECT_NE(readFile(dir / "opener").find("url=" + url + "\""), std::string::npos)
      << readFile(dir / "opener");
  // The printed address stays, for opening by hand.
  EXPECT_NE(readFile(dir / "stdout").find("serving its page at " + url), std::string::npos);

  const std::string opener = args.substr(7, args.size() - 8);
  EXPECT_TRUE(fs::exists(opener));
  stop();
  EXPECT_FALSE(fs::exists(opener)) << "the opener file goes when the program ends";
}

TEST_F(BrowserOpenTest, OpenerFilesOfEndedRunsGoAtStart) {
  const pid_t child = pulsewright::test::endedProcessId();
  writeFile(dir / "runtime" / ("pulsewright-open-" + std::to_string(child) + ".html"), "stale");
  writeFile(dir / "runtime" / "pulsewright-open-notes.html", "not ours");
  start();
  ASSERT_TRUE(appears(dir / "args"));
  EXPECT_FALSE(
      fs::exists(dir / "runtime" / ("pulsewright-open-" + std::to_string(child) + ".html")));
  EXPECT_TRUE(fs::exists(dir / "runtime" / "pulsewright-open-notes.html"));
}

// Ctrl+C, a terminal's hang-up and SIGTERM each end the program as its Quit does: exit status 0,
// its opener file and its instance records gone, so that the next start finds no one running.
TEST_F(BrowserOpenTest, EachShutdownSignalEndsItInOrder) {
  for (const int number : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(number);
    fs::remove(dir / "args");
    start();
    ASSERT_TRUE(appears(dir / "args"));
    const std::string args = readFile(dir / "args");
    const std::string opener = args.substr(7, args.size() - 8);
    ASSERT_TRUE(fs::exists(opener));
    ::kill(program, number);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    program = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not in order";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(opener));
    for (const auto& entry : fs::directory_iterator(dir / "runtime")) {
      EXPECT_EQ(entry.path().filename().string().find(".address"), std::string::npos)
          << "the page address was left for a later start: " << entry.path();
    }
  }
}

}  // namespace
