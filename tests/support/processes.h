#pragma once
// Helpers of the tests that run other programs: a path quoted for the shell, what a command
// printed, and the id of a process that is known to have ended.

#include <sys/types.h>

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

// The id of a child started and reaped here: no process of that id runs any more (until the
// system gives the id out again), as the runs a crash left behind.
pid_t endedProcessId();

}  // namespace pulsewright::test
