#include "platform/window_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace pulsewright::platform {
namespace {

class WindowThreadTest : public ::testing::Test {
 protected:
  void startRecording() {
    window.start([this](const Message& message) {
      EXPECT_TRUE(window.isWindowThread());
      handled.push_back(message.id);
    });
  }
  // Declared before the window, which is given its address, so it is built first and destroyed
  // last.
  ActivityCounter activity;
  WindowThread window{&activity};
  std::vector<unsigned> handled;  // window thread only, read after waitIdle
};

TEST_F(WindowThreadTest, HandlesPostedAndSentMessagesInArrivalOrder) {
  startRecording();
  window.post({1});
  window.post({2});
  EXPECT_TRUE(window.send({3}));
  window.post({4});
  activity.waitIdle();
  EXPECT_EQ(handled, (std::vector<unsigned>{1, 2, 3, 4}));
}

TEST_F(WindowThreadTest, SendOnTheWindowThreadRunsInline) {
  startRecording();
  window.run([this] {
    // The post queues, so 10 is handled after this closure returns although it was issued first.
    window.post({10});
    window.send({11});  // would deadlock if it queued
    EXPECT_EQ(handled, (std::vector<unsigned>{11}));
  });
  activity.waitIdle();
  EXPECT_EQ(handled, (std::vector<unsigned>{11, 10}));
}

TEST_F(WindowThreadTest, MessagesPostedBeforeTheThreadStartsRunOnceItHas) {
  window.post({1129, 1, 2});
  window.postTask([this] { handled.push_back(0); });
  window.post({7});
  startRecording();
  activity.waitIdle();
  EXPECT_EQ(handled, (std::vector<unsigned>{1129, 0, 7}));
}

TEST_F(WindowThreadTest, StopReleasesBlockedSendersAndRefusesNewWork) {
  std::promise<void> entered;
  std::promise<void> release;
  window.start([&](const Message& message) {
    if (message.id == 1) {
      // Message 1 holds the window thread here until the test lets it go, so message 2 cannot be
      // handled.
      entered.set_value();
      release.get_future().wait();
    }
  });
  window.post({1});
  entered.get_future().wait();
  // This sender waits behind message 1 until stop drops its message.
  auto blocked = std::async(std::launch::async, [this] { return window.send({2}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread stopper([this] { window.stop(); });
  EXPECT_FALSE(blocked.get());
  // The sender has returned false by now, while message 1 was still being handled.
  release.set_value();
  stopper.join();
  EXPECT_FALSE(window.send({3}));
  EXPECT_EQ(activity.outstanding(), 0);
}

TEST_F(WindowThreadTest, WhileWaitingItRunsPageCallsButNoOtherMessage) {
  startRecording();
  std::atomic<bool> replied{false};
  std::vector<std::string> order;
  window.run([&] {
    // Queued from outside while the window thread waits: a notification and a page call.
    std::thread page([&] {
      window.post({99});
      window.runPageCall([&] { order.emplace_back("page call"); });
      // Set before the wake, so the waiting loop finds it true when it tests its condition again.
      replied = true;
      window.wake();
    });
    window.pumpPageCallsUntil([&] { return replied.load(); });
    order.emplace_back("reply");
    EXPECT_TRUE(handled.empty()) << "no message may run while a page call is pending";
    page.join();
  });
  activity.waitIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"page call", "reply"}));
  EXPECT_EQ(handled, (std::vector<unsigned>{99}));
}

// More items than a system queue may hold while the thread is busy (Windows keeps at most about
// 10000 posted messages per thread), with page calls among them taken out of turn by a waiting
// thread: every item still runs once, the messages in the order posted and with their values.
TEST_F(WindowThreadTest, ABacklogBeyondTheSystemQueueRunsInOrderAroundPageCallsTakenEarly) {
  constexpr std::uint32_t kMessages = 12000;
  std::vector<std::uint32_t> values;  // window thread only
  window.start([&](const Message& message) {
    EXPECT_EQ(message.id, 1125u + message.w % 12);
    EXPECT_EQ(message.l, -static_cast<std::int64_t>(message.w));
    values.push_back(message.w);
  });
  std::atomic<int> pageCalls{0};
  window.run([&] {
    std::thread workers([&] {
      for (std::uint32_t i = 0; i < kMessages; ++i) {
        window.post({1125u + i % 12, i, -static_cast<std::int64_t>(i)});
        if (i % 4000 == 3999) window.postPageCall([&] { ++pageCalls; });
      }
      window.wake();
    });
    window.pumpPageCallsUntil([&] { return pageCalls.load() == 3; });
    EXPECT_TRUE(values.empty()) << "no message may run while the thread waits for page calls";
    workers.join();
  });
  activity.waitIdle();
  ASSERT_EQ(values.size(), kMessages);
  for (std::uint32_t i = 0; i < kMessages; ++i) {
    ASSERT_EQ(values[i], i);
  }
  EXPECT_EQ(pageCalls.load(), 3);
}

}  // namespace
}  // namespace pulsewright::platform
