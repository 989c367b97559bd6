#pragma once
// What the command line asks of the terminal it runs in: whether a stream is one, how wide it is,
// UTF-8 text shown as the characters it encodes, the program's arguments as UTF-8, and the
// user's interrupt (Ctrl+C) taken as a request to stop rather than as the end of the process.
// Linux: isatty, TIOCGWINSZ, signals taken on a thread of their own. Windows: the console's
// screen buffer, its UTF-8 output code page, the wide command line, a console control handler.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pulsewright::platform {

// True when stream shows on a terminal (a console on Windows) rather than a file or a pipe.
bool isTerminal(std::FILE* stream);
// The columns of the terminal that stream shows on; 0 when it is none or does not say.
std::size_t terminalColumns(std::FILE* stream);
// Makes a console show the program's UTF-8 output as the characters it encodes (Windows: the
// console's output code page becomes UTF-8). Nothing to do on Linux, whose terminals take bytes.
void showUtf8OnConsole();
// The program's arguments after its own name, as UTF-8. Windows: read from the wide command line,
// as the narrow argv has been through the ANSI code page and lost every name outside it.
std::vector<std::string> programArguments(int argc, char** argv);

// While it lives, the user's interrupt does not end the process: each one calls onInterrupt on a
// thread of its own (Linux: SIGINT, SIGTERM and SIGHUP; Windows: Ctrl+C, Ctrl+Break and the
// console's closing). Made before any other thread starts, on Linux (the signals are blocked
// for the threads started after it); one at a time per process.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> onInterrupt);
  // Stops watching (if stopWatching was not called) and gives the interrupt its usual effect back.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  // After it returns, onInterrupt is no longer called (a call under way has ended); an interrupt
  // meanwhile is held back until the watcher ends. Never waits on a timeout: the watching thread
  // is woken, so the program's end is not delayed.
  void stopWatching();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pulsewright::platform
