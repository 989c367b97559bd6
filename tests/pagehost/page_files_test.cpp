#include "pagehost/page_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace pulsewright::pagehost {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(percentDecode("/a%20b%2F%2e"), "/a b/.");
  EXPECT_EQ(percentDecode("%ff"), "\xff");
  EXPECT_EQ(percentDecode("%"), std::nullopt);
  EXPECT_EQ(percentDecode("%2"), std::nullopt);
  EXPECT_EQ(percentDecode("%g0"), std::nullopt);
}

class PageFolder : public ::testing::Test {
 protected:
  PageFolder() {
    writeFile(root / "page" / "App.html", "<html>");
    writeFile(root / "page" / "js" / "app.js", "x");
    writeFile(root / "page" / "a b.css", "x");
    writeFile(root / "page" / ".hidden", "x");
    writeFile(root / "secret.txt", "secret");
    fs::create_symlink(root / "secret.txt", root / "page" / "escape.txt");
    fs::create_symlink(root.path(), root / "page" / "up");
    fs::create_symlink(root / "page" / "js" / "app.js", root / "page" / "inside.js");
    pageDir = fs::canonical(root / "page");
  }
  TempDir root;
  fs::path pageDir;
};

TEST_F(PageFolder, ServesOnlyFilesInsideThePageFolder) {
  struct Case {
    const char* target;
    PageFileStatus status;
    const char* file;  // relative to the page folder, when found
  };
  const Case cases[] = {
      {"/", PageFileStatus::found, "App.html"},
      {"/App.html", PageFileStatus::found, "App.html"},
      {"/js/app.js", PageFileStatus::found, "js/app.js"},
      {"//js//app.js", PageFileStatus::found, "js/app.js"},
      {"/a%20b.css", PageFileStatus::found, "a b.css"},
      {"/inside.js", PageFileStatus::found, "js/app.js"},  // a link that stays inside
      {"/missing.js", PageFileStatus::notFound, nullptr},
      {"/js", PageFileStatus::notFound, nullptr},  // a folder
      {"/../secret.txt", PageFileStatus::forbidden, nullptr},
      {"/js/../../secret.txt", PageFileStatus::forbidden, nullptr},
      {"/%2e%2e/secret.txt", PageFileStatus::forbidden, nullptr},
      {"/%2E%2E%2Fsecret.txt", PageFileStatus::forbidden, nullptr},
      {"/./App.html", PageFileStatus::forbidden, nullptr},
      {"/.hidden", PageFileStatus::forbidden, nullptr},
      {"/escape.txt", PageFileStatus::forbidden, nullptr},  // a link that leads out
      {"/up/secret.txt", PageFileStatus::forbidden, nullptr},
      {"/up/page/App.html", PageFileStatus::found, "App.html"},  // out and back in
      {"/..%5csecret.txt", PageFileStatus::forbidden, nullptr},
      {"/App.html%00.js", PageFileStatus::forbidden, nullptr},
      {"/App.html%", PageFileStatus::forbidden, nullptr},
      {"App.html", PageFileStatus::forbidden, nullptr},
      {"", PageFileStatus::forbidden, nullptr},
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

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(contentTypeFor("App.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("x/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("app.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(contentTypeFor("icon.svg"), "image/svg+xml");
  EXPECT_EQ(contentTypeFor("icon.png"), "image/png");
  EXPECT_EQ(contentTypeFor("noext"), "application/octet-stream");
  EXPECT_EQ(contentTypeFor("x.html.bak"), "application/octet-stream");
}

TEST(AudioFileName, MatchesTheChoosersFilter) {
  for (const char* name : {"a.mp3", "B.MP3", "x.Wma", "x.txt.wma", "x.mp4", "x.ogg", "Run.FLAC",
                           "a.m4a", "a.opus", "a.wav", "a.aiff"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(isAudioFileName(name));
  }
  for (const char* name : {".mp3", "mp3", "x.mp3.txt", ".flac", "x.mka", "x.txt", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isAudioFileName(name));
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

TEST(ListFolder, ReportsWhyAFolderCannotBeListedAndCapsLargeOnes) {
  TempDir dir;
  const FolderListing missing = listFolder((dir / "missing").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.error.empty());
  EXPECT_EQ(missing.parent, dir.str());

  for (int i = 0; i < 5; ++i) writeFile(dir / ("t" + std::to_string(i) + ".mp3"), "x");
  const FolderListing capped = listFolder(dir.str(), 3);
  EXPECT_TRUE(capped.ok);
  EXPECT_EQ(capped.entries.size(), 3u);
  EXPECT_TRUE(capped.truncated);

  const FolderListing root = listFolder("/");
  EXPECT_TRUE(root.ok);
  EXPECT_EQ(root.folder, "/");
  EXPECT_EQ(root.parent, "");
}

}  // namespace
}  // namespace pulsewright::pagehost
