// Windows only: how the system's file dialog is set up for selPath's questions. The dialog itself
// needs a person to click it; what it is given and what it opens in are checked here, on the
// system's own dialog object.

#include "window/file_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/utf16.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::window {
namespace {

namespace fs = std::filesystem;
using Kind = DialogQuestion::Kind;

// On Windows a path's native text is UTF-16, while lastDir and the start folder are plain strings;
// the tests compare both sides in this one form.
std::string utf8(const fs::path& path) { return platform::narrow(path.native()); }

// Each case names the flags that must be set and those that must be clear for a kind. A flag in
// neither list goes unchecked, such as FOS_PATHMUSTEXIST for a file question.
TEST(FileDialogOptions, FoldersPickFoldersFilesMustExistAndASaveDoesNotAskToReplace) {
  const struct {
    Kind kind;
    FILEOPENDIALOGOPTIONS present;
    FILEOPENDIALOGOPTIONS absent;
  } cases[] = {
      {Kind::folder, FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR,
       FOS_FILEMUSTEXIST | FOS_ALLOWMULTISELECT},
      {Kind::file, FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR,
       FOS_PICKFOLDERS | FOS_ALLOWMULTISELECT},
      {Kind::save, FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR, FOS_OVERWRITEPROMPT | FOS_PICKFOLDERS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const FILEOPENDIALOGOPTIONS options = dialogOptions(c.kind);
    // Comparing with the whole mask makes one lost flag fail; a test for non-zero would pass with
    // a single one left.
    EXPECT_EQ(options & c.present, c.present);
    EXPECT_EQ(options & c.absent, 0u);
  }
}

TEST(FileDialogStartFolder, LastDirOrTheNearestFolderAboveItThatIsThere) {
  test::TempDir dir;
  // The name has a two-byte and a four-byte UTF-8 character; the second needs a surrogate pair in
  // UTF-16, so a conversion that handles single units only would break the path.
  const fs::path music = dir.path() / fs::path(platform::widen("M\xC3\xBCsik \xF0\x9F\x8E\xB5"));
  fs::create_directories(music);
  test::writeFile(music / "song.mp3", "x");
  const std::string folder = utf8(music);
  std::string slashed = folder;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // A file gives its folder, and "gone\\deeper" climbs two levels to the one that exists. Forward
  // slashes come back as backslashes, and an empty or relative lastDir gives no start folder.
  const struct {
    std::string lastDir;
    std::optional<std::string> start;
  } cases[] = {
      {folder, folder},
      {folder + "\\", folder},
      {folder + "\\song.mp3", folder},
      {folder + "\\gone\\deeper", folder},
      {slashed, folder},
      {"", std::nullopt},
      {"relative\\folder", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastDir);
    EXPECT_EQ(dialogStartFolder(c.lastDir), c.start);
  }
}

TEST(FileDialogFilter, TheAudioFilterNamesEveryScannedFormat) {
  const std::wstring pattern = audioFilePattern();
  for (const wchar_t* extension : {L"*.mp3", L"*.wma", L"*.flac"}) {
    EXPECT_NE(pattern.find(extension), std::wstring::npos) << platform::narrow(extension);
  }
  // The patterns must be joined without blanks: "*.mp3; *.wma" would fail here.
  EXPECT_EQ(pattern.find(L' '), std::wstring::npos);
}

}  // namespace
}  // namespace pulsewright::window
