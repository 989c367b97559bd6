// Linux: no system window; the queue alone drives the thread.

#include <thread>

#include "platform/window_thread.h"

namespace pulsewright::platform {

// Completes the type the header declares; startThread makes no object of it, so system_ stays
// null.
struct WindowThread::SystemLoop {};

void WindowThread::startThread() {
  std::lock_guard lock(mutex_);
  // The new thread must take mutex_ before it can fetch an item, so none runs before
  // windowThreadId_ is set.
  thread_ = std::thread([this] { loop(); });
  windowThreadId_ = thread_.get_id();
}

void WindowThread::loop() { queueLoop(); }

void WindowThread::ringLocked(const Item& /*item*/) {}

bool WindowThread::leaveOutOfOrderLocked(std::size_t /*index*/) { return false; }

void WindowThread::takeOutOfOrder() {}

void WindowThread::wakeLoopLocked() {}

void WindowThread::endThread() {
  // A thread cannot join itself, so a call on the window thread skips the join.
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void* WindowThread::nativeWindow() const { return nullptr; }

}  // namespace pulsewright::platform
