// Windows only, with a display: selPath's chooser is the system's dialog, run so that the window
// thread goes on handling the page's calls, and only those, while it is up. The test answers the
// dialog as a person would, with its OK and Cancel buttons.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf16.h"
#include "platform/window_thread.h"
#include "tests/support/temp_dir.h"
#include "window/desktop_chooser.h"

namespace pulsewright::window {
namespace {

namespace fs = std::filesystem;

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK findDialog(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t title[128] = {};
  GetWindowTextW(window, title, 128);
  if (process == GetCurrentProcessId() && IsWindowVisible(window) && search.title == title) {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK findEdit(HWND window, LPARAM data) {
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  if (std::wstring(name) == L"Edit" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(data) = window;
    return FALSE;
  }
  return TRUE;
}

// Types text in the dialog's name box and presses its OK button, as a person would.
void answerWith(HWND dialog, const std::wstring& text) {
  HWND edit = nullptr;
  EnumChildWindows(dialog, &findEdit, reinterpret_cast<LPARAM>(&edit));
  ASSERT_NE(edit, nullptr) << "the dialog has no name box";
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

// The dialog of this process with the title, once it is up (null after 20 s).
HWND waitForDialog(const wchar_t* title) {
  for (int i = 0; i < 400; ++i) {
    Search search{title};
    EnumWindows(&findDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

class DesktopChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    window.start([this](const platform::Message& message) { handled.push_back(message.id); });
    chooser = openDesktopChooser(window);
    ASSERT_NE(chooser, nullptr);
    fs::create_directories(music);
  }
  void TearDown() override { window.stop(); }

  // Asks on the window thread, as selPath does; the answer arrives through the future, which
  // the fixture keeps so that a failed test stops the thread (and so ends the dialog) before it
  // waits for it.
  std::future<std::optional<std::string>>& ask(platform::ChoiceKind kind) {
    return answer_ = std::async(std::launch::async, [this, kind] {
             std::optional<std::string> answer;
             window.run([&] { answer = chooser->chooseKind(utf8(music), kind); });
             return answer;
           });
  }
  static std::string utf8(const fs::path& path) { return platform::narrow(path.native()); }

  platform::ActivityCounter activity;
  platform::WindowThread window{&activity};
  std::unique_ptr<platform::FolderChooser> chooser;
  std::vector<unsigned> handled;  // window thread only
  std::future<std::optional<std::string>> answer_;
  test::TempDir dir;
  const fs::path music = dir.path() / fs::path(platform::widen("M\xC3\xBCsik \xF0\x9F\x8E\xB5"));
};

TEST_F(DesktopChooser, OkGivesTheFileNamedAndOnlyPageCallsRunWhileTheDialogIsUp) {
  auto& answer = ask(platform::ChoiceKind::file);
  HWND dialog = waitForDialog(L"Choose a file");
  ASSERT_NE(dialog, nullptr) << "no file dialog came up";

  window.post({1125, 1, 0});
  bool pageCallRan = false;
  EXPECT_TRUE(window.runPageCall([&] { pageCallRan = true; }));
  EXPECT_TRUE(pageCallRan) << "the page's calls go on while the dialog is up";
  std::size_t handledMeanwhile = 99;
  window.runPageCall([&] { handledMeanwhile = handled.size(); });
  EXPECT_EQ(handledMeanwhile, 0u) << "a notification waits until selPath has its answer";

  test::writeFile(music / "song.mp3", "x");
  answerWith(dialog, (music / "song.mp3").native());
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), utf8(music / "song.mp3"));
  activity.waitIdle();
  EXPECT_EQ(handled, (std::vector<unsigned>{1125}));
}

TEST_F(DesktopChooser, OkInTheFolderDialogGivesTheFolderNamed) {
  auto& answer = ask(platform::ChoiceKind::folder);
  HWND dialog = waitForDialog(L"Choose a folder");
  ASSERT_NE(dialog, nullptr) << "no folder dialog came up";
  answerWith(dialog, music.native());
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), utf8(music));
}

TEST_F(DesktopChooser, CancelGivesNothing) {
  auto& answer = ask(platform::ChoiceKind::file);
  HWND dialog = waitForDialog(L"Choose a file");
  ASSERT_NE(dialog, nullptr) << "no file dialog came up";
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);
}

TEST_F(DesktopChooser, AProgramThatEndsWithTheDialogUpClosesItAndAnswersNothing) {
  auto& answer = ask(platform::ChoiceKind::folder);
  ASSERT_NE(waitForDialog(L"Choose a folder"), nullptr);
  std::thread stopper([this] { window.stop(); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);
  stopper.join();
  Search search{L"Choose a folder"};
  EnumWindows(&findDialog, reinterpret_cast<LPARAM>(&search));
  EXPECT_EQ(search.found, nullptr) << "the dialog outlived the program's window thread";
}

}  // namespace
}  // namespace pulsewright::window
