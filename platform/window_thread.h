#pragma once
// The window thread: the one thread on which every command, every page call and every page
// notification runs. Workers post or send numbered messages to it, the page host hands it the
// page's bridge calls, and it runs them one at a time in the order they arrived.
//
// On Windows the thread owns a message-only window and runs its message loop: each item queued
// here also rings that window, and a message numbered as a notification (1125..1136, and any
// other number of the window's private range) rings it as that very window message with its two
// integers. Elsewhere the queue alone drives the thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace pulsewright::platform {

// Counts outstanding work across the program: queued or running window-thread items and running
// workers. The host is idle when the count is zero.
class ActivityCounter {
 public:
  void begin();
  void end();
  // Blocks until nothing is outstanding.
  void waitIdle();
  int outstanding() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
};

// A numbered message with two integers and, for sent messages, the text it carries (copied, so
// the sender's buffer may change once send returns).
struct Message {
  Message() = default;
  Message(unsigned messageId, std::uint32_t first = 0, std::int64_t second = 0,
          std::string carried = {})
      : id(messageId),
        w(first),
        l(second),
        text(std::move(carried)) {}

  unsigned id = 0;
  std::uint32_t w = 0;
  std::int64_t l = 0;
  std::string text;
};

struct Completion;

class WindowThread {
 public:
  using Dispatcher = std::function<void(const Message&)>;

  explicit WindowThread(ActivityCounter* activity = nullptr);
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // Starts the thread; every message is handed to dispatcher on it. Call once.
  void start(Dispatcher dispatcher);

  // Any thread. Queues the message and returns at once. Dropped once the thread has stopped.
  void post(Message message);
  // Any thread. Queues the message and waits until it has been handled; runs it inline when
  // called on the window thread. Returns false (without waiting) once the thread has stopped.
  bool send(Message message);

  // Any thread. Runs task on the window thread as a call that comes from the page and waits for
  // it; inline on the window thread. Page calls are the only items that run while the window
  // thread waits for a page's reply (see pumpPageCallsUntil). Returns false when stopped.
  bool runPageCall(const std::function<void()>& task);
  // Any thread. Queues task as a page call (see runPageCall) and returns at once, so a server's
  // I/O thread can hand over a call without blocking. Dropped once the thread has stopped.
  void postPageCall(std::function<void()> task);
  // Any thread. Runs task on the window thread and waits (an ordinary item, in queue order).
  bool run(const std::function<void()>& task);
  // Any thread. Queues task as an ordinary item and returns at once.
  void postTask(std::function<void()> task);

  // Window thread only. Handles queued page calls, and only those, until done() holds. Other
  // items stay queued in order. Whoever makes done() true must call wake(). Returns early, with
  // done() possibly false, when the thread is stopping.
  void pumpPageCallsUntil(const std::function<bool()>& done);
  // Any thread. Makes a waiting pumpPageCallsUntil look at its condition again.
  void wake();

  bool isWindowThread() const;
  bool stopping() const;

  // The system's window of the thread (an HWND on Windows), null where there is none. Valid from
  // start until stop.
  void* nativeWindow() const;

  // Any thread but the window thread. Stops accepting work, unblocks every sender, lets the item
  // being handled finish and joins the thread. Queued items are dropped. Idempotent.
  void stop();

 private:
  struct Item {
    enum class Kind { message, task, pageCall } kind = Kind::message;
    Message message;
    std::function<void()> task;
    // Set when a sender waits for the item; signalled when it has been handled or dropped.
    std::shared_ptr<Completion> done;
  };

  // What each system adds to the queue (window_thread_<system>.cpp).
  struct SystemLoop;

  void loop();
  // The queue alone drives the thread: the loop where the system has no window to run.
  void queueLoop();
  void handle(Item& item);
  // Handles item and tells its sender and the activity counter.
  void complete(Item& item);
  bool enqueue(Item item, bool wait);
  void startThread();
  // Under mutex_: tells the system that item was queued last.
  void ringLocked(const Item& item);
  // Under mutex_: the queued item at index leaves out of order. True when the system must be told
  // once the lock is given up (takeOutOfOrder).
  bool leaveOutOfOrderLocked(std::size_t index);
  void takeOutOfOrder();
  // Under mutex_, once stopping: makes the loop look at stopping_.
  void wakeLoopLocked();
  void endThread();

  ActivityCounter* activity_;
  Dispatcher dispatcher_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::uint64_t generation_ = 0;  // bumped by every enqueue, wake and stop
  std::thread::id windowThreadId_;
  std::thread thread_;
  std::shared_ptr<SystemLoop> system_;
};

}  // namespace pulsewright::platform
