// The command line's interrupt: SIGINT sent to the whole process, as a terminal sends it. Linux
// only (label linux-only): Wine's console cannot deliver a Ctrl+C to a program run from a pipe,
// so the Windows console handler is not tested here.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/console.h"

namespace pulsewright::platform {
namespace {

using namespace std::chrono_literals;

class InterruptWatcherTest : public ::testing::Test {
 protected:
  void onInterrupt() {
    std::lock_guard lock(mutex);
    ++interrupts;
    changed.notify_all();
  }
  bool waitForInterrupts(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return interrupts >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int interrupts = 0;
};

// The process lives on through each interrupt (an unwatched one would end it and the test), and
// the callback hears every one until the watching stops.
TEST_F(InterruptWatcherTest, EachInterruptReachesTheCallbackInsteadOfEndingTheProgram) {
  InterruptWatcher watcher([this] { onInterrupt(); });
  ASSERT_TRUE(::kill(::getpid(), SIGINT) == 0);
  EXPECT_TRUE(waitForInterrupts(1));
  ASSERT_TRUE(::kill(::getpid(), SIGINT) == 0);
  EXPECT_TRUE(waitForInterrupts(2));
  watcher.stopWatching();
  std::lock_guard lock(mutex);
  EXPECT_EQ(interrupts, 2);
}

}  // namespace
}  // namespace pulsewright::platform
