// The verified tag edit on a format of the test's own (a leading "tag" line, then "audio"), so it
// runs wherever the scan does: the file is replaced whole or left as it was, never half written,
// with no work file left beside it, under a name outside the ANSI code page too.

#include "scan/verified_tag_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAudio = "audio bytes that no tag writer may change\n";

// The content of the file at a UTF-8 path.
std::string contentOf(const std::string& path) {
  std::ifstream in(platform::utf8Path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeContent(const std::string& path, const std::string& bytes) {
  std::ofstream out(platform::utf8Path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The "tag" is the first line; the audio is the rest.
std::optional<std::uint64_t> afterFirstLine(const std::string& path) {
  const std::string content = contentOf(path);
  const std::size_t end = content.find('\n');
  if (end == std::string::npos) return std::nullopt;
  return end + 1;
}

// An edit that sets the first line to tag, through the writer given.
TagEdit tagEdit(const std::string& tag,
                std::function<std::optional<std::string>(const std::string&)> write = {}) {
  TagEdit edit;
  edit.write = write ? std::move(write) : [tag](const std::string& copy) {
    const std::string content = contentOf(copy);
    writeContent(copy, tag + "\n" + content.substr(content.find('\n') + 1));
    return std::optional<std::string>();
  };
  edit.readsBack = [tag](const std::string& copy) {
    return contentOf(copy).rfind(tag + "\n", 0) == 0;
  };
  edit.sameAudio = unchangedAfter(afterFirstLine);
  return edit;
}

class VerifiedTagEditTest : public ::testing::Test {
 protected:
  // A file of the test's format under a name no ANSI code page holds.
  void SetUp() override {
    folder_ = platform::utf8Text(dir_.path() / platform::utf8Path("Zoë – 日本の曲 🎵"));
    fs::create_directories(platform::utf8Path(folder_));
    song_ = platform::utf8Text(platform::utf8Path(folder_) / platform::utf8Path("Überall 🎵.mp3"));
    writeContent(song_, std::string("old tag\n") + kAudio);
  }

  std::size_t entriesInFolder() const {
    return static_cast<std::size_t>(std::distance(
        fs::directory_iterator(platform::utf8Path(folder_)), fs::directory_iterator()));
  }

  test::TempDir dir_;
  std::string folder_;
  std::string song_;
};

TEST_F(VerifiedTagEditTest, TheEditedCopyTakesTheFilesPlaceAndNothingIsLeftBeside) {
  const TagEditResult result = applyVerifiedTagEdit(song_, tagEdit("new tag"));
  EXPECT_EQ(result.outcome, TagEditOutcome::written) << result.error;
  EXPECT_EQ(contentOf(song_), std::string("new tag\n") + kAudio);
  EXPECT_EQ(entriesInFolder(), 1u);
}

TEST_F(VerifiedTagEditTest, AFaultyWriterLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(const std::string&)> write;
    bool readsBack;
  };
  const Case cases[] = {
      {"the writer reports a failure",
       [](const std::string&) { return std::optional<std::string>("no room"); }, true},
      {"the writer cuts the audio (a full disk it does not report)",
       [](const std::string& copy) {
         writeContent(copy, "new tag\naudio");
         return std::optional<std::string>();
       },
       true},
      {"the writer changes the audio",
       [](const std::string& copy) {
         writeContent(copy, std::string("new tag\n") + kAudio + "more");
         return std::optional<std::string>();
       },
       true},
      {"the tag does not read back", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagEdit edit = tagEdit("new tag", c.write);
    if (!c.readsBack) edit.readsBack = [](const std::string&) { return false; };
    const TagEditResult result = applyVerifiedTagEdit(song_, edit);
    EXPECT_EQ(result.outcome, TagEditOutcome::failed);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(contentOf(song_), std::string("old tag\n") + kAudio);
    EXPECT_EQ(entriesInFolder(), 1u);
  }
}

// A file with a second name is edited in place, so both names see the new tag.
TEST_F(VerifiedTagEditTest, AFileWithTwoNamesIsEditedInPlace) {
  const std::string other = platform::utf8Text(platform::utf8Path(folder_) / "second name.mp3");
  std::error_code error;
  fs::create_hard_link(platform::utf8Path(song_), platform::utf8Path(other), error);
  ASSERT_FALSE(error) << error.message();
  const TagEditResult result = applyVerifiedTagEdit(song_, tagEdit("longer new tag"));
  EXPECT_EQ(result.outcome, TagEditOutcome::written) << result.error;
  EXPECT_EQ(contentOf(song_), std::string("longer new tag\n") + kAudio);
  EXPECT_EQ(contentOf(other), std::string("longer new tag\n") + kAudio);
  EXPECT_EQ(entriesInFolder(), 2u);
}

TEST_F(VerifiedTagEditTest, WhatIsNoRegularFileIsRefused) {
  for (const std::string& path : {folder_, folder_ + "/missing.mp3"}) {
    SCOPED_TRACE(path);
    const TagEditResult result = applyVerifiedTagEdit(path, tagEdit("new tag"));
    EXPECT_EQ(result.outcome, TagEditOutcome::failed);
    EXPECT_EQ(result.error, "it is not a regular file");
  }
  EXPECT_EQ(contentOf(song_), std::string("old tag\n") + kAudio);
}

}  // namespace
}  // namespace pulsewright::scan
