/*
 * Checks how a request target is turned into a file of the page folder and how a folder is listed
 * for choosing music. Targets go through percentDecode and resolvePageFile, which answer with a
 * decoded text or a status, and contentTypeFor names the type from the extension. listFolder keeps
 * folders plus the files of the requested kind, and isAudioFileName is the name rule for audio.
 * The tests work on real files in temporary folders, so they also depend on how the system stores
 * names.
 */
#include "pagehost/page_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::pagehost {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// An escape gives one byte in either letter case, and that byte need not be valid UTF-8: %ff
// becomes 0xff. A cut-off or non-hex escape makes the whole text fail instead of being copied
// through.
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
    // Canonical form, because the expected files are built from pageDir and compared as paths. A
    // temporary folder reached through a link would otherwise not compare equal.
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
  // notFound is for targets that keep to the rules but name no file, and a folder counts as one.
  // Anything with a dot segment, a hidden name, a backslash, a zero byte, a broken escape or no
  // leading slash is forbidden, even "/./App.html", which would lead to an existing file. Doubled
  // slashes count as one.
  const Case cases[] = {
      {"/", PageFileStatus::found, "App.html"},
      {"/App.html", PageFileStatus::found, "App.html"},
      {"/js/app.js", PageFileStatus::found, "js/app.js"},
      {"//js//app.js", PageFileStatus::found, "js/app.js"},
      {"/a%20b.css", PageFileStatus::found, "a b.css"},
      {"/missing.js", PageFileStatus::notFound, nullptr},
      {"/js", PageFileStatus::notFound, nullptr},  // a folder
      {"/../secret.txt", PageFileStatus::forbidden, nullptr},
      {"/js/../../secret.txt", PageFileStatus::forbidden, nullptr},
      {"/%2e%2e/secret.txt", PageFileStatus::forbidden, nullptr},
      {"/%2E%2E%2Fsecret.txt", PageFileStatus::forbidden, nullptr},
      {"/./App.html", PageFileStatus::forbidden, nullptr},
      {"/.hidden", PageFileStatus::forbidden, nullptr},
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
  // A name that is nothing but the extension does not count, and only the last extension decides:
  // x.mp3.txt is refused while x.txt.wma above is taken.
  for (const char* name : {".mp3", "mp3", "x.mp3.txt", ".flac", "x.mka", "x.txt", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isAudioFileName(name));
  }
}

// Names outside every ANSI code page: the listing gives them back as the UTF-8 they were made with.
TEST(ListFolder, ListsFoldersAndAudioFilesByTheirUnicodeNames) {
  TempDir dir;
  const fs::path folder =
      dir.path() / platform::utf8Path("Zo\u00eb \u2013 \u65e5\u672c\u306e\u66f2 \U0001f3b5");
  writeFile(folder / platform::utf8Path("\u00c9t\u00e9 \U0001f3b5.mp3"), "x");
  writeFile(folder / "b.WMA", "x");
  writeFile(folder / "notes.txt", "x");
  writeFile(folder / platform::utf8Path("\u30ea\u30b9\u30c8.m3u8"), "x");
  fs::create_directory(folder / platform::utf8Path("\u041f\u0430\u043f\u043a\u0430"));

  const std::string folderText = platform::utf8Text(folder);
  const FolderListing listing = listFolder(folderText);
  ASSERT_TRUE(listing.ok) << listing.error;
  EXPECT_EQ(listing.folder, folderText);
  EXPECT_EQ(listing.parent, platform::utf8Text(dir.path()));
  std::vector<std::pair<std::string, bool>> seen;
  for (const FolderEntry& entry : listing.entries) seen.emplace_back(entry.name, entry.isFolder);
  // Entries are ordered by the bytes of their names, with folders among the files: b is 0x62, the
  // accented capital starts with 0xc3 and the Cyrillic folder with 0xd0.
  const std::vector<std::pair<std::string, bool>> audio = {
      {"b.WMA", false},
      {"\u00c9t\u00e9 \U0001f3b5.mp3", false},
      {"\u041f\u0430\u043f\u043a\u0430", true},
  };
  EXPECT_EQ(seen, audio);

  // The same folder listed for playlists. The audio files drop out, which leaves the subfolder and
  // the .m3u8 file, and the file sorts second.
  const FolderListing playlists = listFolder(folderText, 50000, ListedFiles::playlists);
  ASSERT_TRUE(playlists.ok) << playlists.error;
  ASSERT_EQ(playlists.entries.size(), 2u);
  EXPECT_EQ(playlists.entries[1].name, "\u30ea\u30b9\u30c8.m3u8");
}

TEST(ListFolder, ReportsWhyAFolderCannotBeListedAndCapsLargeOnes) {
  TempDir dir;
  const FolderListing missing = listFolder((dir / "missing").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.error.empty());
  // The parent is filled in even for a folder that does not exist, so there is a place to go back
  // to.
  EXPECT_EQ(missing.parent, dir.str());

  for (int i = 0; i < 5; ++i) writeFile(dir / ("t" + std::to_string(i) + ".mp3"), "x");
  // Five files with a limit of 3: the listing still succeeds, holds three entries and says that it
  // was cut.
  const FolderListing capped = listFolder(dir.str(), 3);
  EXPECT_TRUE(capped.ok);
  EXPECT_EQ(capped.entries.size(), 3u);
  EXPECT_TRUE(capped.truncated);

  // A root ("/", "C:\") is listed under its own name and has no parent.
  const std::string rootText = platform::utf8Text(dir.path().root_path());
  const FolderListing root = listFolder(rootText);
  EXPECT_TRUE(root.ok) << root.error;
  EXPECT_EQ(root.folder, rootText);
  EXPECT_EQ(root.parent, "");
}

}  // namespace
}  // namespace pulsewright::pagehost
