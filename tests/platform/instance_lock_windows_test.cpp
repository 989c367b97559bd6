// Windows only: the lock between two processes, as a second start meets a running instance.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/utf16.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::platform {
namespace {

namespace fs = std::filesystem;

// Waits up to about 20 seconds (400 tries, 50 ms apart) for a file that the holder process writes.
bool appears(const fs::path& file) {
  for (int i = 0; i < 400; ++i) {
    std::error_code error;
    if (fs::exists(file, error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(InstanceLockAcrossProcesses, ALaterStartFindsTheRunningOneAndAKilledOneLeavesNoLock) {
  test::TempDir dir;
  const std::string folder = narrow(dir.path().native());
  const std::string key = "C:\\Users\\Zo\xC3\xAB\\Music library";
  const std::string address =
      "http://127.0.0.1:8123/App.html?token=00112233445566778899aabbccddeeff";
  // The folder and the key are quoted because they may contain spaces, as this key does.
  // CreateProcessW may modify the buffer, so it gets a writable string.
  std::wstring commandLine = L"\"" + widen(PULSEWRIGHT_HOLD_INSTANCE_LOCK) + L"\" \"" +
                             dir.path().native() + L"\" \"" + widen(key) + L"\" " + widen(address);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION holder{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &holder));
  CloseHandle(holder.hThread);
  // TerminateProcess only starts the ending. Without the wait, the lock could still be held when
  // the test tries to take it.
  const auto endHolder = [&] {
    TerminateProcess(holder.hProcess, 9);
    WaitForSingleObject(holder.hProcess, INFINITE);
  };
  // The holder marks "ready" after publishing its window and address, so the checks below can read
  // both at once.
  ASSERT_TRUE(appears(dir / "ready")) << "the holder did not take the lock";

  InstanceLock later(folder, key);
  EXPECT_FALSE(later.tryAcquire());
  // A lock held by another instance is an ordinary outcome, not a problem to report.
  EXPECT_TRUE(later.problem().empty()) << later.problem();
  EXPECT_EQ(later.publishedAddress(), address);
  EXPECT_TRUE(later.showsWindow());
  EXPECT_TRUE(later.requestRaise());
  EXPECT_TRUE(appears(dir / "raised")) << "the running instance did not see the request";

  // Same folder with a different key, so the key alone has to keep the two locks apart.
  InstanceLock otherLibrary(folder, key + "2");
  EXPECT_TRUE(otherLibrary.tryAcquire()) << "another data folder is another instance";
  otherLibrary.release();

  // Killed, as a crash would end it: the system drops the mutex, and the records it left are
  // not believed by the next holder.
  endHolder();
  CloseHandle(holder.hProcess);
  // The same object that was refused above can try again and succeed.
  EXPECT_TRUE(later.tryAcquire());
  // The new holder has published nothing yet, so the dead holder's address must not show.
  EXPECT_EQ(later.publishedAddress(), std::nullopt);
  EXPECT_FALSE(later.showsWindow());
}

}  // namespace
}  // namespace pulsewright::platform
