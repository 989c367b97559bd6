/*
 * Runs messages, tasks and page calls on one thread and lets other threads wait for them. Posting
 * and sending share one path into a queue guarded by mutex_, where the activity counter rises;
 * handling or dropping the item lowers it and releases a waiting sender. While a handler waits for
 * the page, a nested loop takes page calls out of turn and watches generation_ for wake-ups.
 * Stopping ends both loops and drops what is still queued.
 */
#include "platform/window_thread.h"

#include <iterator>
#include <memory>
#include <utility>

#include "platform/log.h"

namespace pulsewright::platform {

void ActivityCounter::begin() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void ActivityCounter::end() {
  std::lock_guard lock(mutex_);
  if (--count_ == 0) idle_.notify_all();
}

void ActivityCounter::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return count_ == 0; });
}

int ActivityCounter::outstanding() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// The sender and the queued item share this through a shared_ptr, so it lasts until both have let
// go. The result is true for a handled item and false for a dropped one.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  bool handled = false;

  void finish(bool wasHandled) {
    std::lock_guard lock(mutex);
    finished = true;
    handled = wasHandled;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return finished; });
    return handled;
  }
};

WindowThread::WindowThread(ActivityCounter* activity) : activity_(activity) {}

WindowThread::~WindowThread() { stop(); }

void WindowThread::start(Dispatcher dispatcher) {
  // Stored before the thread exists, so handle can read dispatcher_ without the lock.
  dispatcher_ = std::move(dispatcher);
  startThread();
}

bool WindowThread::isWindowThread() const {
  // The lock is needed because startThread sets the id when the new thread may already be running.
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == windowThreadId_;
}

bool WindowThread::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool WindowThread::enqueue(Item item, bool wait) {
  std::shared_ptr<Completion> completion;
  if (wait) {
    completion = std::make_shared<Completion>();
    item.done = completion;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Counted before the lock is given up, so the window thread cannot call end for this item
    // before begin.
    if (activity_ != nullptr) activity_->begin();
    queue_.push_back(std::move(item));
    ringLocked(queue_.back());
    ++generation_;
  }
  wakeup_.notify_all();
  // Waits with mutex_ released, as the window thread needs it to take the item. The answer is
  // false when stop drops the item.
  return completion ? completion->wait() : true;
}

void WindowThread::post(Message message) {
  Item item;
  item.message = std::move(message);
  enqueue(std::move(item), false);
}

bool WindowThread::send(Message message) {
  // Queueing and waiting here would deadlock, since the waiting thread is the one that empties the
  // queue. The inline message therefore runs ahead of queued items.
  if (isWindowThread()) {
    Item item;
    item.message = std::move(message);
    handle(item);
    return true;
  }
  Item item;
  item.message = std::move(message);
  return enqueue(std::move(item), true);
}

bool WindowThread::runPageCall(const std::function<void()>& task) {
  if (isWindowThread()) {
    task();
    return true;
  }
  Item item;
  item.kind = Item::Kind::pageCall;
  item.task = task;
  return enqueue(std::move(item), true);
}

void WindowThread::postPageCall(std::function<void()> task) {
  Item item;
  item.kind = Item::Kind::pageCall;
  item.task = std::move(task);
  enqueue(std::move(item), false);
}

bool WindowThread::run(const std::function<void()>& task) {
  if (isWindowThread()) {
    task();
    return true;
  }
  Item item;
  item.kind = Item::Kind::task;
  item.task = task;
  return enqueue(std::move(item), true);
}

void WindowThread::postTask(std::function<void()> task) {
  Item item;
  item.kind = Item::Kind::task;
  item.task = std::move(task);
  enqueue(std::move(item), false);
}

void WindowThread::wake() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  wakeup_.notify_all();
}

void WindowThread::handle(Item& item) {
  // An exception ends here, so the thread lives on and a waiting sender is still told true.
  try {
    if (item.kind == Item::Kind::message) {
      if (dispatcher_) dispatcher_(item.message);
    } else if (item.task) {
      item.task();
    }
  } catch (const std::exception& e) {
    logError("window thread: unhandled error: ", e.what());
  } catch (...) {
    logError("window thread: unhandled error");
  }
}

void WindowThread::complete(Item& item) {
  handle(item);
  if (item.done) item.done->finish(true);
  if (activity_ != nullptr) activity_->end();
}

void WindowThread::queueLoop() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      wakeup_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    complete(item);
  }
}

void WindowThread::pumpPageCallsUntil(const std::function<bool()>& done) {
  for (;;) {
    Item item;
    bool tellSystem = false;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        // With a message, page call A, a task and page call B queued, A leaves from index 1 and
        // the other three keep their order.
        auto pageCall = queue_.end();
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
          if (it->kind == Item::Kind::pageCall) {
            pageCall = it;
            break;
          }
        }
        // Page calls come first: done() is asked only when none is left in the queue.
        if (pageCall != queue_.end()) {
          tellSystem = leaveOutOfOrderLocked(
              static_cast<std::size_t>(std::distance(queue_.begin(), pageCall)));
          item = std::move(*pageCall);
          queue_.erase(pageCall);
          break;
        }
        // done() may take other locks, so it runs unlocked; the generation tells whether a
        // wake-up came meanwhile, so none is missed.
        const std::uint64_t seen = generation_;
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished) return;
        if (generation_ == seen)
          wakeup_.wait(lock, [&] { return generation_ != seen || stopping_; });
      }
    }
    // Called with the lock released, because the Windows version takes mutex_ itself through
    // nativeWindow.
    if (tellSystem) takeOutOfOrder();
    complete(item);
  }
}

void WindowThread::stop() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mutex_);
    // A repeated call returns here once the thread has been joined.
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    ++generation_;
    dropped.swap(queue_);
    wakeLoopLocked();
  }
  wakeup_.notify_all();
  // Dropped items release their senders with false and balance the begin from enqueue; otherwise
  // waitIdle would block forever.
  for (auto& item : dropped) {
    if (item.done) item.done->finish(false);
    if (activity_ != nullptr) activity_->end();
  }
  endThread();
}

}  // namespace pulsewright::platform
