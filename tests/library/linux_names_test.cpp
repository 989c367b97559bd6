// Names that only Linux allows: a backslash inside a file name, and ":" and "?" in one.

#include <gtest/gtest.h>

#include <filesystem>

#include "library/playlist_copy.h"
#include "library/track_library.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::library {
namespace {

using test::TempDir;

TEST(CopyDestinationTest, ABackslashIsPartOfALinuxFileName) {
  EXPECT_EQ(copyDestination("/player", 2, "back\\slash.mp3"), "/player/002_back\\slash.mp3");
}

TEST(TrackLibraryOpenTest, NameStartingWithFileColonIsAPathNotAUri) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    TrackLibrary library;
    library.open("file:x.db?mode=ro");
    library.execute("CREATE TABLE x (a)");  // a read-only URI would refuse this
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir / "file:x.db?mode=ro"));
}

}  // namespace
}  // namespace pulsewright::library
