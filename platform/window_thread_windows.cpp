// Windows: the thread owns a message-only window (HWND_MESSAGE) and runs its message loop. Every
// queued item rings the window with one posted message, in queue order: a message whose number
// lies in the window's private range (WM_USER..WM_APP-1, where the notifications 1125..1136 are)
// as that very message with its two integers, a task, a page call or any other message as a
// message of its own above WM_APP. The queue stays what says which item comes next and what it
// carries (the text of a sent message, the sender's wait), so the contract is the same as on
// every system:
// - a send is a posted ring plus a wait, not SendMessage: SendMessage would overtake the posted
//   messages before it, and a stopping thread could not release its sender;
// - while the thread waits for the page (pumpPageCallsUntil) it takes the page calls' rings out
//   of the window's queue and leaves every other message where it is;
// - a ring that the system refuses (a thread's queue holds at most about 10000 posted messages)
//   is owed and rung, in order, as soon as the window has handled a message;
// - a message of another sender that happens to use one of the numbers does not match the item
//   at the head of the queue and goes to DefWindowProc.

#include <windows.h>

#include <future>
#include <thread>

#include "platform/log.h"
#include "platform/window_thread.h"

namespace pulsewright::platform {
namespace {

constexpr UINT kTaskRing = WM_APP + 1;
constexpr UINT kPageCallRing = WM_APP + 2;
constexpr UINT kMessageRing = WM_APP + 3;  // a message whose number is not the window's own
constexpr UINT kStopRing = WM_APP + 4;
constexpr const wchar_t* kWindowClass = L"PulsewrightWindowThread";

}  // namespace

struct WindowThread::SystemLoop {
  HWND window = nullptr;     // under mutex_; set and cleared by the window thread
  std::size_t unrung = 0;    // under mutex_: the last this many queued items have no ring yet
  std::promise<void> ready;  // kept until the window exists (or could not be made)

  struct Ring {
    UINT number;
    WPARAM w;
    LPARAM l;
  };

  static Ring ringOf(const Item& item) {
    switch (item.kind) {
      case Item::Kind::task: return {kTaskRing, 0, 0};
      case Item::Kind::pageCall: return {kPageCallRing, 0, 0};
      case Item::Kind::message: break;
    }
    const unsigned id = item.message.id;
    const UINT number = id >= WM_USER && id < WM_APP ? static_cast<UINT>(id) : kMessageRing;
    return {number, static_cast<WPARAM>(item.message.w), static_cast<LPARAM>(item.message.l)};
  }

  static bool isRing(UINT number) {
    return (number >= WM_USER && number < WM_APP) || number == kTaskRing ||
           number == kPageCallRing || number == kMessageRing;
  }

  bool post(const Item& item) const {
    const Ring ring = ringOf(item);
    return window != nullptr && PostMessageW(window, ring.number, ring.w, ring.l) != 0;
  }

  static LRESULT CALLBACK procedure(HWND window, UINT number, WPARAM w, LPARAM l) {
    auto* thread = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (thread != nullptr) {
      if (number == kStopRing) {
        PostQuitMessage(0);
        return 0;
      }
      if (isRing(number) && thread->system_->answer(*thread, number, w, l)) return 0;
    }
    return DefWindowProcW(window, number, w, l);
  }

  // Window thread. Handles the head of the queue when (number, w, l) is its ring.
  bool answer(WindowThread& thread, UINT number, WPARAM w, LPARAM l) {
    Item item;
    {
      std::lock_guard lock(thread.mutex_);
      if (thread.stopping_ || thread.queue_.size() <= unrung) return false;
      const Ring ring = ringOf(thread.queue_.front());
      if (ring.number != number || ring.w != w || ring.l != l) return false;
      item = std::move(thread.queue_.front());
      thread.queue_.pop_front();
    }
    thread.complete(item);
    ringOwed(thread);
    return true;
  }

  // Window thread. Rings, in order, the items whose rings the system refused.
  void ringOwed(WindowThread& thread) {
    std::lock_guard lock(thread.mutex_);
    while (unrung > 0 && post(thread.queue_[thread.queue_.size() - unrung])) --unrung;
  }

  static bool registerClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &SystemLoop::procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  static HWND createWindow(WindowThread& thread) {
    if (!registerClass()) return nullptr;
    HWND window = CreateWindowExW(0, kWindowClass, L"Pulsewright", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr)
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&thread));
    return window;
  }
};

void WindowThread::startThread() {
  system_ = std::make_shared<SystemLoop>();
  std::future<void> ready = system_->ready.get_future();
  {
    std::lock_guard lock(mutex_);
    thread_ = std::thread([this] { loop(); });
    windowThreadId_ = thread_.get_id();
  }
  ready.wait();
}

void WindowThread::loop() {
  HWND window = SystemLoop::createWindow(*this);
  {
    std::lock_guard lock(mutex_);
    system_->window = window;
    // Nothing queued so far could be rung.
    system_->unrung = queue_.size();
  }
  system_->ready.set_value();
  if (window == nullptr) {
    logError("window thread: cannot make its message-only window (error ", GetLastError(),
             "); the thread runs without one");
    queueLoop();
    return;
  }
  system_->ringOwed(*this);
  MSG message;
  while (!stopping() && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  {
    std::lock_guard lock(mutex_);
    system_->window = nullptr;
  }
  DestroyWindow(window);
}

void WindowThread::ringLocked(const Item& item) {
  if (system_ == nullptr) return;  // not started yet: the queue is rung when the window exists
  if (system_->unrung == 0 && system_->post(item)) return;
  ++system_->unrung;
}

bool WindowThread::leaveOutOfOrderLocked(std::size_t index) {
  if (system_ == nullptr || system_->window == nullptr) return false;
  if (index >= queue_.size() - system_->unrung) {
    --system_->unrung;
    return false;
  }
  return true;
}

void WindowThread::takeOutOfOrder() {
  // The page calls leave in queue order, so the first page-call ring is the one that went.
  MSG message;
  PeekMessageW(&message, static_cast<HWND>(nativeWindow()), kPageCallRing, kPageCallRing,
               PM_REMOVE | PM_NOYIELD);
}

void WindowThread::wakeLoopLocked() {
  if (system_ == nullptr) return;
  system_->unrung = 0;
  if (system_->window != nullptr) PostMessageW(system_->window, kStopRing, 0, 0);
}

void WindowThread::endThread() {
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void* WindowThread::nativeWindow() const {
  std::lock_guard lock(mutex_);
  return system_ != nullptr ? system_->window : nullptr;
}

}  // namespace pulsewright::platform
