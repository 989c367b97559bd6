// Windows only, with a display (the system's dialog object makes its window at once): how the
// dialog object itself is set up for selPath's questions, short of showing it.

#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.h"
#include "tests/support/temp_dir.h"
#include "window/file_dialog.h"

namespace pulsewright::window {
namespace {

using Kind = DialogQuestion::Kind;

std::string utf8(const std::filesystem::path& path) { return platform::narrow(path.native()); }

// Each test gets COM on its own thread, then calls make once for an open or a save dialog. The
// dialog is configured but not shown, and its settings are read back through its own getters.
class SystemDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    // The release must come before CoUninitialize, after which the interface pointer can no longer
    // be used. The pointer is still null if make failed.
    if (dialog != nullptr) dialog->Release();
    CoUninitialize();
  }
  // A failed ASSERT here returns from this helper alone, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE; otherwise the test would go on to dereference a null dialog.
  void make(REFCLSID kind) {
    const HRESULT made =
        CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
    ASSERT_TRUE(SUCCEEDED(made)) << std::hex << static_cast<unsigned long>(made);
  }
  // Before the dialog is shown, GetFolder reports the folder it is going to open in. A failure
  // gives an empty string, which no expected folder equals.
  std::string shownFolder() const {
    IShellItem* folder = nullptr;
    if (FAILED(dialog->GetFolder(&folder)) || folder == nullptr) return {};
    wchar_t* name = nullptr;
    folder->GetDisplayName(SIGDN_FILESYSPATH, &name);
    folder->Release();
    std::string text = name != nullptr ? platform::narrow(name) : std::string();
    // COM allocated the name, so the caller frees it, after the text has been copied.
    // CoTaskMemFree accepts null.
    CoTaskMemFree(name);
    return text;
  }
  IFileDialog* dialog = nullptr;
};

TEST_F(SystemDialog, AFolderQuestionPicksFoldersAndOpensInTheFolderAboveAGoneLastDir) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make(CLSID_FileOpenDialog));
  DialogQuestion question;
  question.kind = Kind::folder;
  // This folder is not created, so the dialog has to open one level up, in the temporary folder
  // itself.
  question.startFolder = utf8(dir.path()) + "\\gone";
  ASSERT_TRUE(SUCCEEDED(configureDialog(*dialog, question)));
  FILEOPENDIALOGOPTIONS options = 0;
  ASSERT_TRUE(SUCCEEDED(dialog->GetOptions(&options)));
  EXPECT_NE(options & FOS_PICKFOLDERS, 0u);
  EXPECT_EQ(shownFolder(), utf8(dir.path()));
}

TEST_F(SystemDialog, ASaveQuestionOffersTheNameAndAsksNothingBeforeReplacing) {
  ASSERT_NO_FATAL_FAILURE(make(CLSID_FileSaveDialog));
  DialogQuestion question;
  question.kind = Kind::save;
  // The accented letter shows that the name goes into the dialog and comes back without loss.
  question.fileName = "Run \xC3\xA0 170.m3u8";
  ASSERT_TRUE(SUCCEEDED(configureDialog(*dialog, question)));
  FILEOPENDIALOGOPTIONS options = 0;
  ASSERT_TRUE(SUCCEEDED(dialog->GetOptions(&options)));
  EXPECT_EQ(options & FOS_OVERWRITEPROMPT, 0u);
  wchar_t* name = nullptr;
  ASSERT_TRUE(SUCCEEDED(dialog->GetFileName(&name)));
  EXPECT_EQ(platform::narrow(name), question.fileName);
  CoTaskMemFree(name);
}

}  // namespace
}  // namespace pulsewright::window
