#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <condition_variable>
#include <mutex>

#include "platform/console.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

HANDLE handleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(
      _get_osfhandle(_fileno(stream)));  // NOLINT(performance-no-int-to-ptr)
}

struct LocalFreer {
  void operator()(wchar_t** arguments) const noexcept { LocalFree(arguments); }
};

}  // namespace

bool isTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(handleOf(stream), &mode) != 0;
}

std::size_t terminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handleOf(stream), &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

void showUtf8OnConsole() { SetConsoleOutputCP(CP_UTF8); }

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  std::unique_ptr<wchar_t*, LocalFreer> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide)
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(narrow(wide.get()[i]));
  return arguments;
}

struct InterruptWatcher::State {
  std::function<void()> onInterrupt;
  std::mutex mutex;
  bool watching = true;
  bool ended = false;
  std::condition_variable endedChanged;
};

namespace {

std::mutex activeMutex;
std::shared_ptr<InterruptWatcher::State> active;  // the process's one watcher

// Windows runs a console's handlers on a thread it starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  std::shared_ptr<InterruptWatcher::State> state;
  {
    std::lock_guard lock(activeMutex);
    state = active;
  }
  if (!state) return FALSE;
  std::unique_lock lock(state->mutex);
  if (state->watching) state->onInterrupt();
  // A closing console ends the process as soon as this returns: the work that was cancelled gets
  // to say what it did and leave the library in order first (Windows allows a few seconds).
  if (event == CTRL_CLOSE_EVENT) state->endedChanged.wait(lock, [&] { return state->ended; });
  return TRUE;
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt)
    : state_(std::make_shared<State>()) {
  state_->onInterrupt = std::move(onInterrupt);
  {
    std::lock_guard lock(activeMutex);
    active = state_;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void InterruptWatcher::stopWatching() {
  std::lock_guard lock(state_->mutex);
  state_->watching = false;
}

InterruptWatcher::~InterruptWatcher() {
  {
    std::lock_guard lock(state_->mutex);
    state_->watching = false;
    state_->ended = true;
  }
  state_->endedChanged.notify_all();
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  std::lock_guard lock(activeMutex);
  if (active == state_) active.reset();
}

}  // namespace pulsewright::platform
