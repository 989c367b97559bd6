// The window's native chooser, driven as a user would drive it: selPath's wait on the window
// thread, the dialog on the toolkit's thread, the answer back. Runs under a virtual X display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "window/native_chooser.h"

namespace pulsewright::window {
namespace {

using namespace std::chrono_literals;

class NativeChooserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The toolkit's own dialog, not a desktop portal (there is none under the virtual display).
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
  }

  void SetUp() override {
    window.start([](const platform::Message&) {});
    std::filesystem::create_directories(dir.str() + "/music");
    std::ofstream(dir.str() + "/music/song.mp3") << "not really audio";
  }

  void TearDown() override { window.stop(); }

  // Runs chooseKind on the window thread as selPath would.
  std::future<std::optional<std::string>> ask(NativeChooser& chooser, const std::string& start,
                                              platform::ChoiceKind kind) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    window.postTask(
        [&chooser, start, kind, promise] { promise->set_value(chooser.chooseKind(start, kind)); });
    return answer;
  }

  // Turns the toolkit's loop until the dialog shows (or a few seconds pass).
  static GtkFileChooser* waitForDialog(NativeChooser& chooser) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      if (chooser.activeDialog() == nullptr) continue;
      // The native dialog shows the toolkit's file chooser dialog as a top-level window.
      GList* toplevels = gtk_window_list_toplevels();
      GtkFileChooser* found = nullptr;
      for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
            gtk_widget_get_visible(GTK_WIDGET(item->data))) {
          found = GTK_FILE_CHOOSER(item->data);
        }
      }
      g_list_free(toplevels);
      if (found != nullptr) return found;
    }
    return nullptr;
  }

  static std::optional<std::string> answerOf(std::future<std::optional<std::string>>& answer) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (answer.wait_for(10ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(answer.wait_for(0s), std::future_status::ready) << "the chooser did not return";
    return answer.get();
  }

  // Lets the dialog load its folder before it is answered.
  static void settle() {
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  }

  platform::WindowThread window;
  test::TempDir dir;
};

TEST_F(NativeChooserTest, AFolderChosenInTheDialogIsReturned) {
  NativeChooser chooser(window, nullptr);
  auto answer = ask(chooser, dir.str(), platform::ChoiceKind::folder);
  GtkFileChooser* dialog = waitForDialog(chooser);
  ASSERT_NE(dialog, nullptr) << "no dialog was shown";
  EXPECT_EQ(gtk_file_chooser_get_action(dialog), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  settle();
  ASSERT_TRUE(gtk_file_chooser_select_filename(dialog, (dir.str() + "/music").c_str()));
  settle();
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answerOf(answer), std::optional<std::string>(dir.str() + "/music"));
  EXPECT_EQ(chooser.activeDialog(), nullptr);
}

TEST_F(NativeChooserTest, AFileDialogOpensInTheStartFolderWithTheAudioFilter) {
  NativeChooser chooser(window, nullptr);
  auto answer = ask(chooser, dir.str() + "/music", platform::ChoiceKind::file);
  GtkFileChooser* dialog = waitForDialog(chooser);
  ASSERT_NE(dialog, nullptr) << "no dialog was shown";
  EXPECT_EQ(gtk_file_chooser_get_action(dialog), GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(dialog);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Audio files");
  settle();
  gchar* folder = gtk_file_chooser_get_current_folder(dialog);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(std::string(folder), dir.str() + "/music");
  g_free(folder);
  ASSERT_TRUE(gtk_file_chooser_select_filename(dialog, (dir.str() + "/music/song.mp3").c_str()));
  settle();
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answerOf(answer), std::optional<std::string>(dir.str() + "/music/song.mp3"));
}

TEST_F(NativeChooserTest, CancellingTheDialogReturnsNothing) {
  NativeChooser chooser(window, nullptr);
  auto answer = ask(chooser, dir.str(), platform::ChoiceKind::folder);
  GtkFileChooser* dialog = waitForDialog(chooser);
  ASSERT_NE(dialog, nullptr) << "no dialog was shown";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answerOf(answer), std::nullopt);
}

TEST_F(NativeChooserTest, TheWaitHandlesThePagesCallsAndEndsWhenTheProgramDoes) {
  auto chooser = std::make_unique<NativeChooser>(window, nullptr);
  auto answer = ask(*chooser, dir.str(), platform::ChoiceKind::folder);
  ASSERT_NE(waitForDialog(*chooser), nullptr) << "no dialog was shown";
  // The page's own calls still run while the dialog is up (cancelling a scan, say).
  EXPECT_TRUE(window.runPageCall([] {}));
  // Closing the window with the dialog up: the dialog goes, and the waiting selPath returns
  // nothing once the window thread stops.
  chooser.reset();
  window.stop();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);
}

}  // namespace
}  // namespace pulsewright::window
