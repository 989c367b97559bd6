// A path's folder and its last separator, in each system's own form: the library's playlists and
// copies, the scan's names and the tag edit take paths apart through these.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "platform/file_system.h"

namespace {

struct FolderCase {
  const char* path;
  const char* folder;  // folderOfPath
  const char* name;    // what follows the last separator
};

TEST(FolderPaths, APathIsTakenApartAtItsLastSeparator) {
  const FolderCase linuxCases[] = {
      {"/music/run/a.mp3", "/music/run", "a.mp3"},
      {"/a.mp3", "/", "a.mp3"},
      {"/music/odd\\name.mp3", "/music", "odd\\name.mp3"},
      {"a.mp3", "", "a.mp3"},
  };
  const FolderCase windowsCases[] = {
      {"C:\\Music\\Run\\a.mp3", "C:\\Music\\Run", "a.mp3"},
      {"C:\\a.mp3", "C:\\", "a.mp3"},
      {"C:\\Music/Run\\a.mp3", "C:\\Music/Run", "a.mp3"},
      {"\\\\server\\share\\a.mp3", "\\\\server\\share", "a.mp3"},
      {"a.mp3", "", "a.mp3"},
  };
  const bool windows = pulsewright::platform::folderSeparator() == '\\';
  for (const FolderCase& c : windows ? std::span<const FolderCase>(windowsCases)
                                     : std::span<const FolderCase>(linuxCases)) {
    SCOPED_TRACE(c.path);
    const std::string path = c.path;
    EXPECT_EQ(pulsewright::platform::folderOfPath(path), c.folder);
    const std::size_t separator = pulsewright::platform::lastFolderSeparator(path);
    EXPECT_EQ(separator == std::string::npos ? path : path.substr(separator + 1), c.name);
  }
}

}  // namespace
