#pragma once
// Helpers of the tests that run other programs: a path quoted for the shell, what a command
// printed, files made by a generator once per build tree, and the id of a process that is known
// to have ended.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace pulsewright::test {

// Quotes text as one word for the shell, whatever characters it holds.
std::string shellQuote(const std::string& text);

// What a shell command printed on its standard output, and its wait status as pclose gives it
// (0 only when it exited with 0; -1 when it could not be run).
struct CommandOutput {
  std::string text;
  int status = -1;
};
CommandOutput runCapturing(const std::string& command);
// What a shell command printed; fails the calling test when it could not run or did not exit with 0.
std::string outputOf(const std::string& command);

// Runs the shell command `generator` with `output` (quoted) appended as the file it writes, or
// copies the file an earlier run of the same command left in the build tree's cache. Each test
// case runs in a process of its own, so audio made in a suite's set-up would otherwise be encoded
// again for every case. The cache is keyed by the whole command and the output's extension (which
// picks ffmpeg's format), so a changed generator makes a new file. Returns the command's exit
// status, 0 when the file came from the cache, -1 when it could not be stored or copied.
int runCachedGenerator(const std::string& generator, const std::filesystem::path& output);

// The id of a child started and reaped here: no process of that id runs any more (until the
// system gives the id out again), as the runs a crash left behind.
pid_t endedProcessId();

}  // namespace pulsewright::test
