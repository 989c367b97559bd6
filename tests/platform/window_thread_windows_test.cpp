// Windows only: the window thread's messages are real window messages on a message-only window,
// numbered as the notifications are.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/window_thread.h"

namespace pulsewright::platform {
namespace {

// A message hook on the window thread copies what that thread takes from its queue into a shared
// list, while the thread's own handler appends to a second list. The tests post or send messages
// with known values, wait until the activity counter is idle, then compare both lists. The hook's
// list is global and guarded by a mutex, since the hook writes on the window thread and the test
// reads on its own. The handler's list has no lock and relies on the wait.
struct Seen {
  HWND window;
  UINT number;
  WPARAM w;
  LPARAM l;
};

std::mutex seenMutex;
std::vector<Seen> seen;  // every message the window thread takes from its queue

LRESULT CALLBACK recordTakenMessage(int code, WPARAM removal, LPARAM data) {
  // The hook also runs when a message is only peeked at and stays queued; counting removals alone
  // keeps one message from being recorded twice.
  if (code == HC_ACTION && removal == PM_REMOVE) {
    const auto* message = reinterpret_cast<const MSG*>(data);
    std::lock_guard lock(seenMutex);
    seen.push_back({message->hwnd, message->message, message->wParam, message->lParam});
  }
  return CallNextHookEx(nullptr, code, removal, data);
}

class WindowThreadWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The list outlives each fixture, so messages of an earlier test would otherwise be counted
      // in this one.
      std::lock_guard lock(seenMutex);
      seen.clear();
    }
    window.start([this](const Message& message) { handled.push_back(message); });
    hwnd = static_cast<HWND>(window.nativeWindow());
    ASSERT_NE(hwnd, nullptr);
    // The hook needs the window's thread id, so the window has to exist first. The module handle
    // may be null because the procedure lies in this process and the hook is for one of its own
    // threads.
    hook = SetWindowsHookExW(WH_GETMESSAGE, &recordTakenMessage, nullptr,
                             GetWindowThreadProcessId(hwnd, nullptr));
    ASSERT_NE(hook, nullptr);
  }
  void TearDown() override {
    window.stop();
    // TearDown runs even when an assertion in SetUp failed, and then the hook may still be null.
    if (hook != nullptr) UnhookWindowsHookEx(hook);
  }
  std::vector<Seen> taken(UINT number) {
    std::lock_guard lock(seenMutex);
    std::vector<Seen> found;
    for (const Seen& message : seen) {
      if (message.number == number) found.push_back(message);
    }
    return found;
  }

  ActivityCounter activity;
  WindowThread window{&activity};
  std::vector<Message> handled;  // window thread only, read after waitIdle
  HWND hwnd = nullptr;
  HHOOK hook = nullptr;
};

TEST_F(WindowThreadWindow, TheThreadsWindowIsMessageOnlyAndRunsOnThatThread) {
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"PulsewrightWindowThread", nullptr), hwnd);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  DWORD threadId = 0;
  window.run([&] { threadId = GetCurrentThreadId(); });
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), threadId);
}

TEST_F(WindowThreadWindow, EachNotificationArrivesAsTheWindowMessageOfItsNumber) {
  for (unsigned number = 1125; number <= 1136; ++number) {
    SCOPED_TRACE(number);
    const auto w = static_cast<std::uint32_t>(number * 3);
    // The value is negative and wider than 32 bits, for example -112500000000 for 1125, so a cut
    // to 32 bits or a lost sign on the way would show.
    const std::int64_t l = -static_cast<std::int64_t>(number) * 100000000LL;
    if (number % 2 == 0) {
      // Even numbers are posted and odd ones sent with a text, so the twelve numbers cover both
      // ways six times each.
      window.post({number, w, l});
    } else {
      EXPECT_TRUE(window.send({number, w, l, "row text"}));
    }
    activity.waitIdle();
    const std::vector<Seen> messages = taken(number);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].window, hwnd);
    EXPECT_EQ(messages[0].w, static_cast<WPARAM>(w));
    EXPECT_EQ(messages[0].l, static_cast<LPARAM>(l));
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.back().id, number);
    EXPECT_EQ(handled.back().w, w);
    EXPECT_EQ(handled.back().l, l);
    EXPECT_EQ(handled.back().text, number % 2 == 0 ? "" : "row text");
  }
  EXPECT_EQ(handled.size(), 12u);
}

// Another program's message that happens to carry a notification's number is not one of the
// queue's: it runs nothing and takes no queued item's turn.
TEST_F(WindowThreadWindow, AStrayMessageOfANotificationsNumberRunsNothing) {
  // This goes straight to the window, past WindowThread's own queue, and ahead of 1126. Taken for
  // a queued item, it would disturb the single entry checked below.
  ASSERT_NE(PostMessageW(hwnd, 1125, 1, 0), 0);
  window.post({1126, 5, 6});
  activity.waitIdle();
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].id, 1126u);
  EXPECT_EQ(handled[0].w, 5u);
}

}  // namespace
}  // namespace pulsewright::platform
