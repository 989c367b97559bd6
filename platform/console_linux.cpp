#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/console.h"

namespace pulsewright::platform {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::size_t terminalColumns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

void showUtf8OnConsole() {}

std::vector<std::string> programArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

struct InterruptWatcher::State {
  sigset_t signals{};
  sigset_t previousMask{};
  std::function<void()> onInterrupt;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

// The signals are blocked before any other thread starts, so every thread started later inherits
// the mask and only the watcher takes them. It waits without a timeout (a timed wait made every
// command last until its next slice); stopWatching wakes it with one of the watched signals sent
// to that thread alone. The signal stays pending on the thread, which blocks them all, until its
// wait takes it, so the wake is never lost, and `stopping` tells it apart from a user's signal.
InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt)
    : state_(std::make_shared<State>()) {
  state_->onInterrupt = std::move(onInterrupt);
  sigemptyset(&state_->signals);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&state_->signals, number);
  pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previousMask);
  State* state = state_.get();
  state_->thread = std::thread([state] {
    while (!state->stopping) {
      const int number = sigwaitinfo(&state->signals, nullptr);
      if (number > 0 && !state->stopping) state->onInterrupt();
    }
  });
}

void InterruptWatcher::stopWatching() {
  if (!state_->thread.joinable()) return;
  state_->stopping = true;
  // Not a kill: the thread blocks the signal and takes it in its wait, as it takes a user's.
  const pthread_t thread = state_->thread.native_handle();
  pthread_kill(thread, SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  state_->thread.join();
}

InterruptWatcher::~InterruptWatcher() {
  stopWatching();
  pthread_sigmask(SIG_SETMASK, &state_->previousMask, nullptr);
}

}  // namespace pulsewright::platform
