// The page files' rules where links and names that are not UTF-8 come in: Linux only (label
// linux-only), as Windows neither makes such names nor, for an ordinary user, such links.
#include "pagehost/page_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace pulsewright::pagehost {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

class LinkedPageFolder : public ::testing::Test {
 protected:
  LinkedPageFolder() {
    writeFile(root / "page" / "App.html", "<html>");
    writeFile(root / "page" / "js" / "app.js", "x");
    writeFile(root / "secret.txt", "secret");
    fs::create_symlink(root / "secret.txt", root / "page" / "escape.txt");
    fs::create_symlink(root.path(), root / "page" / "up");
    fs::create_symlink(root / "page" / "js" / "app.js", root / "page" / "inside.js");
    pageDir = fs::canonical(root / "page");
  }
  TempDir root;
  fs::path pageDir;
};

TEST_F(LinkedPageFolder, ALinkIsServedOnlyWhenItStaysInsideThePageFolder) {
  struct Case {
    const char* target;
    PageFileStatus status;
    const char* file;  // relative to the page folder, when found
  };
  const Case cases[] = {
      {"/inside.js", PageFileStatus::found, "js/app.js"},   // a link that stays inside
      {"/escape.txt", PageFileStatus::forbidden, nullptr},  // a link that leads out
      {"/up/secret.txt", PageFileStatus::forbidden, nullptr},
      {"/up/page/App.html", PageFileStatus::found, "App.html"},  // out and back in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const PageFile found = resolvePageFile(pageDir, c.target);
    EXPECT_EQ(found.status, c.status);
    if (c.file != nullptr) {
      EXPECT_EQ(found.file, pageDir / c.file);
    }
  }
}

TEST(ListFolder, ListsFoldersAndAudioFilesSortedWithTheirBytes) {
  TempDir dir;
  writeFile(dir / "b.mp3", "x");
  writeFile(dir / "A.WMA", "x");
  writeFile(dir / "notes.txt", "x");
  writeFile(dir / "caf\xe9.mp3", "x");  // a name that is not valid UTF-8
  writeFile(dir / "sub.mp3" / "inner.mp3", "x");
  fs::create_directory(dir / "plain");
  fs::create_symlink(dir / "plain", dir / "link-to-plain");
  fs::create_symlink(dir / "b.mp3", dir / "link.mp3");
  fs::create_symlink(dir / "gone", dir / "dangling.mp3");

  const FolderListing listing = listFolder(dir.str() + "/plain/..//");
  ASSERT_TRUE(listing.ok) << listing.error;
  EXPECT_EQ(listing.folder, dir.str());
  EXPECT_EQ(listing.parent, dir.path().parent_path().string());
  std::vector<std::pair<std::string, bool>> seen;
  for (const FolderEntry& entry : listing.entries) seen.emplace_back(entry.name, entry.isFolder);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"A.WMA", false},    {"b.mp3", false}, {"caf\xe9.mp3", false}, {"link-to-plain", true},
      {"link.mp3", false}, {"plain", true},  {"sub.mp3", true},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(listing.truncated);
}

}  // namespace
}  // namespace pulsewright::pagehost
