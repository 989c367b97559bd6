/*
 * Runs the tempo tag reader and writer on real MP3 and WMA files and compares each file before and
 * after. A typical case copies a plain fixture into the test's folder, tags it with a separate
 * tool, calls writeTagTempo or readTagTempo, and judges the result by that tool's dump, ffmpeg's
 * audio digest or the raw bytes, so the code under test does not vouch for itself alone. Other
 * cases turn to the file system: links, owners and modes, leftover work files, a nearly full disk
 * and a FAT volume. The cases that mount a disk are skipped where mounting fails.
 */
#include "scan/tag_tempo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/scan/scan_test_support.h"
#include "tests/support/sized_file_system.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

using test::tagTool;
using test::TempDir;

// Every frame or attribute as mutagen sees it, the ID3v2 version and the ID3v1 block.
std::string dumpTags(const std::string& path) { return tagTool("dump " + test::shellQuote(path)); }

// The audio packets as ffmpeg's demuxer hands them out, digested: unchanged by any tag edit.
std::string audioDigest(const std::string& path) {
  // Stream copy passes the packets on without decoding them, so a different digest means different
  // packets. The map takes the audio streams alone, which keeps an embedded picture out of the
  // digest.
  return test::outputOf("ffmpeg -nostdin -v error -i " + test::shellQuote(path) +
                        " -map 0:a -c copy -f md5 -");
}

std::string fileBytes(const std::string& path) { return test::readFile(path); }

// The dump without the tempo's own line.
std::string withoutLine(const std::string& dump, const std::string& prefix) {
  // Drops a line when the prefix stands at its very start: with TBPM= the line TBPM=99 goes, while
  // a TXXX frame that holds a BPM stays. Each kept line ends in a newline, even a last one that
  // had none.
  std::string kept;
  std::size_t start = 0;
  while (start < dump.size()) {
    std::size_t end = dump.find('\n', start);
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(start, end - start);
    if (line.rfind(prefix, 0) != 0) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

using TagTempoTest = test::PlainTrackTest;

// 0.5 and 400 pass, 0 and 401 do not. Spaces around the number and a decimal comma are accepted,
// but the rest must be a plain decimal: 120 BPM fails for its trailing word, and 1e2 fails
// although its value, 100, would be in range.
TEST(ParseTagTempo, AcceptsOnlyUsableTempos) {
  struct Case {
    const char* text;
    std::optional<double> tempo;
  };
  const Case cases[] = {
      {"128", 128.0},
      {" 128.5 ", 128.5},
      {"128,5", 128.5},
      {"400", 400.0},
      {"0.5", 0.5},
      {"0", std::nullopt},
      {"-120", std::nullopt},
      {"abc", std::nullopt},
      {"401", std::nullopt},
      {"120 BPM", std::nullopt},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e2", std::nullopt},
      {"100000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTagTempo(c.text), c.tempo);
  }
}

// An unusable TBPM does not end the search: with TBPM=0 and TXXX:BPM=125 the reader must return
// 125. A TXXX frame counts by its description, so MOOD=130 gives nothing even though 130 would be
// a usable tempo.
TEST_F(TagTempoTest, ReadsTempoTagsWrittenByAnotherTool) {
  struct Case {
    const char* name;
    const char* tool;  // tag_tool.py arguments after the file
    std::optional<double> tempo;
  };
  const Case cases[] = {
      {"v23.mp3", "id3-set {} 3 TBPM=128", 128.0},
      {"v24.mp3", "id3-set {} 4 TBPM=127.5", 127.5},
      {"comma.mp3", "id3-set {} 4 TBPM=126,25", 126.25},
      {"txxx.mp3", "id3-set {} 3 TXXX:BPM=124", 124.0},
      {"zero-then-txxx.mp3", "id3-set {} 4 TBPM=0 TXXX:BPM=125", 125.0},
      {"words.mp3", "id3-set {} 4 TBPM=fast", std::nullopt},
      {"absurd.mp3", "id3-set {} 4 TBPM=999", std::nullopt},
      {"negative.mp3", "id3-set {} 3 TBPM=-90", std::nullopt},
      {"other-txxx.mp3", "id3-set {} 4 TXXX:MOOD=130", std::nullopt},
      {"untagged.mp3", nullptr, std::nullopt},
      {"tagged.wma", "asf-set {} WM/BeatsPerMinute=140", 140.0},
      {"decimal.wma", "asf-set {} WM/BeatsPerMinute=92.5", 92.5},
      {"untagged.wma", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string path =
        copyOf(name.substr(name.size() - 3) == "wma" ? "plain.wma" : "plain.mp3", name);
    if (c.tool != nullptr) {
      std::string arguments = c.tool;
      // The path is quoted for the shell before it replaces the placeholder. Tool arguments must
      // contain {}: without it find returns npos and replace throws.
      arguments.replace(arguments.find("{}"), 2, test::shellQuote(path));
      tagTool(arguments);
    }
    EXPECT_EQ(readTagTempo(path), c.tempo);
  }
}

// Each input must give an empty result and not an exception, even the text file that spells out
// the WMA attribute.
TEST_F(TagTempoTest, NoTempoFromWhatIsNotAudio) {
  test::writeRandomBytes(dir_ / "random.mp3", 4096);
  test::writeFile(dir_ / "text.wma", "WM/BeatsPerMinute=120\n");
  EXPECT_EQ(readTagTempo((dir_ / "random.mp3").string()), std::nullopt);
  EXPECT_EQ(readTagTempo((dir_ / "text.wma").string()), std::nullopt);
  EXPECT_EQ(readTagTempo((dir_ / "missing.mp3").string()), std::nullopt);
  EXPECT_EQ(readTagTempo(dir_.str()), std::nullopt);
}

// The tempo lands as whole-number text, the ID3v2 version and every other frame stay, ID3v1 and
// the audio packets are byte for byte what they were.
TEST_F(TagTempoTest, WritingMp3KeepsVersionFramesAndAudio) {
  for (const char* version : {"3", "4"}) {
    SCOPED_TRACE(std::string("ID3v2.") + version);
    const std::string path = copyOf("plain.mp3", std::string("v") + version + ".mp3");
    tagTool("id3-set " + test::shellQuote(path) + " " + version +
            " TIT2=Run TPE1=Someone TALB=Album TBPM=99 TXXX:BPM=99 TCON=House");
    tagTool("id3v1-set " + test::shellQuote(path) + " OldTitle");
    const std::string before = dumpTags(path);
    const std::string audioBefore = audioDigest(path);
    ASSERT_NE(before.find("TBPM=99\n"), std::string::npos) << before;

    const TagWriteResult result = writeTagTempo(path, 128.4);
    ASSERT_EQ(result.outcome, TagWriteOutcome::written) << result.error;

    const std::string after = dumpTags(path);
    EXPECT_NE(after.find("TBPM=128\n"), std::string::npos) << after;
    EXPECT_EQ(tagTool("encoding " + test::shellQuote(path) + " TBPM"), "0\n");  // Latin-1
    EXPECT_NE(after.find(std::string("id3v2=2.") + version), std::string::npos) << after;
    EXPECT_EQ(withoutLine(after, "TBPM="), withoutLine(before, "TBPM="));
    EXPECT_EQ(audioDigest(path), audioBefore);
    // 128.4 was rounded to 128 for the tag, so the read gives the rounded value. It also shows
    // TBPM winning over the TXXX:BPM frame, which still says 99.
    EXPECT_EQ(readTagTempo(path), 128.0);
  }
}

// An ID3v1 block alone gives no ID3v2 version to keep, so the new tag is made as 2.3. The tempo
// 171.6 becomes 172, which together with 128.4 becoming 128 above shows rounding to the nearest
// number and not truncation.
TEST_F(TagTempoTest, WritingMp3WithoutId3v2AddsVersion23AndKeepsId3v1) {
  const std::string path = copyOf("plain.mp3", "v1only.mp3");
  tagTool("id3v1-set " + test::shellQuote(path) + " OnlyV1");
  const std::string before = dumpTags(path);
  const std::string audioBefore = audioDigest(path);
  ASSERT_EQ(writeTagTempo(path, 171.6).outcome, TagWriteOutcome::written);
  const std::string after = dumpTags(path);
  EXPECT_NE(after.find("id3v2=2.3"), std::string::npos) << after;
  EXPECT_NE(after.find("TBPM=172\n"), std::string::npos) << after;
  // The version line has to change here, since the file gains an ID3v2 tag, so it is left out on
  // both sides.
  EXPECT_EQ(withoutLine(withoutLine(after, "TBPM="), "id3v2="), withoutLine(before, "id3v2="));
  EXPECT_EQ(audioDigest(path), audioBefore);
}

TEST_F(TagTempoTest, WritingWmaKeepsOtherAttributesAndAudio) {
  const std::string path = copyOf("plain.wma", "song.wma");
  tagTool("asf-set " + test::shellQuote(path) +
          " Title=Run Author=Someone WM/AlbumTitle=Album WM/Year=2001");
  const std::string before = dumpTags(path);
  const std::string audioBefore = audioDigest(path);
  const TagWriteResult result = writeTagTempo(path, 139.7);
  ASSERT_EQ(result.outcome, TagWriteOutcome::written) << result.error;
  const std::string after = dumpTags(path);
  EXPECT_NE(after.find("WM/BeatsPerMinute=140"), std::string::npos) << after;
  EXPECT_EQ(withoutLine(after, "WM/BeatsPerMinute="), before);
  EXPECT_EQ(audioDigest(path), audioBefore);
}

TEST_F(TagTempoTest, ReadOnlyFileGivesAClearErrorAndStaysUntouched) {
  const std::string path = copyOf("plain.mp3", "locked.mp3");
  tagTool("id3-set " + test::shellQuote(path) + " 3 TBPM=99");
  // The mode is changed after the tool has written its tag, which needs write access. Mode bits do
  // not normally hold back root, so in a run as root the readOnly outcome has to come from the
  // mode itself and not from a failed open.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::string bytes = fileBytes(path);
  const TagWriteResult result = writeTagTempo(path, 128);
  EXPECT_EQ(result.outcome, TagWriteOutcome::readOnly);
  EXPECT_EQ(result.error, "the file is read-only");
  EXPECT_EQ(fileBytes(path), bytes);
}

TEST_F(TagTempoTest, RefusalsLeaveFilesAsTheyWere) {
  test::writeRandomBytes(dir_ / "random.mp3", 4096);
  const std::string random = (dir_ / "random.mp3").string();
  const std::string bytes = fileBytes(random);
  EXPECT_EQ(writeTagTempo(random, 120).outcome, TagWriteOutcome::unsupported);
  EXPECT_EQ(fileBytes(random), bytes);

  const std::string path = copyOf("plain.mp3", "song.mp3");
  const std::string song = fileBytes(path);
  // 0.2 is above zero but would be written as the whole number 0, which the reader does not accept
  // as a tempo.
  for (double bad : {0.0, -5.0, 401.0, 0.2}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(writeTagTempo(path, bad).outcome, TagWriteOutcome::failed);
  }
  EXPECT_EQ(fileBytes(path), song);
  // No working copy is left behind in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".pulsewright-tag-", 0), std::string::npos);
  }
}

// Replacing the path itself by a new file would turn the link into a plain file and leave its
// target untagged. The first check catches the lost link, the second reads the target by its own
// name.
TEST_F(TagTempoTest, WritingThroughALinkChangesTheFileAndKeepsTheLink) {
  const std::string target = copyOf("plain.mp3", "target.mp3");
  const auto link = dir_ / "link.mp3";
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(writeTagTempo(link.string(), 120).outcome, TagWriteOutcome::written);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readTagTempo(target), 120.0);
}

// Free room, in blocks, from none to more than the edit of a hard-linked file (a pristine copy and
// the tagged copy) needs, on a disk that holds nothing else: at every level the file is either
// tagged whole or left byte for byte, the outcome says which, and no work file stays.
TEST_F(TagTempoTest, AFullDiskNeverCutsTheFileAndSaysSo) {
  test::SizedFileSystem disk(std::uint64_t{1} << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::uint64_t block = disk.blockSize();
  const std::string plain = fileBytes(copyOf("plain.mp3", "plain.mp3"));
  // Just under a block boundary, so the tag's growth needs a block more than the copy.
  const std::string original = plain.substr(0, (plain.size() / block) * block - 100);
  // Rounds up to whole blocks. With 4096-byte blocks and a 20000-byte fixture, the file is cut to
  // 4 * 4096 - 100 = 16284 bytes and takes 4 blocks, so the levels below run from 0 to 12 free
  // blocks.
  const std::uint64_t blocks = (original.size() + block - 1) / block;
  const std::string song = (disk / "song.mp3").string();
  const std::string other = (disk / "other.mp3").string();
  for (const bool linked : {false, true}) {
    int written = 0;
    int refused = 0;
    for (std::uint64_t level = 0; level <= 2 * blocks + 4; ++level) {
      SCOPED_TRACE((linked ? "hard-linked, " : "one name, ") + std::to_string(level) +
                   " blocks free");
      // Clears the previous level first, so that the fresh song has room. Removing a name that
      // does not exist is no error, which the first level relies on.
      std::filesystem::remove(song);
      std::filesystem::remove(other);
      std::filesystem::remove(disk / ".filler");
      test::writeFile(song, original);
      if (linked) {
        ASSERT_EQ(::link(song.c_str(), other.c_str()), 0);
      }
      // Set after the song and its second name are in place, so the level counts the room left for
      // the edit alone.
      disk.leaveFree(level * block);

      const TagWriteResult result = writeTagTempo(song, 128);
      const std::string after = fileBytes(song);
      if (result.outcome == TagWriteOutcome::written) {
        ++written;
        // The file had no tag: all of it is audio, and all of it must follow the new tag.
        ASSERT_GT(after.size(), original.size());
        EXPECT_EQ(after.substr(after.size() - original.size()), original);
        EXPECT_EQ(readTagTempo(song), 128.0);
      } else {
        ++refused;
        EXPECT_EQ(result.outcome, TagWriteOutcome::failed);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(after, original) << result.error;
      }
      if (linked) {
        // Both names must show the same bytes after success and after refusal; a new file renamed
        // over one name would leave the other with the old content.
        EXPECT_EQ(fileBytes(other), after);
      }
      std::vector<std::string> expected = {".filler", "song.mp3"};
      if (linked) expected.insert(expected.begin() + 1, "other.mp3");
      EXPECT_EQ(test::namesIn(disk.path()), expected);
    }
    // The levels crossed the boundary both ways.
    EXPECT_GT(written, 0);
    // Without both outcomes the levels would have missed the point where the edit starts to fit,
    // and the checks of one branch would not have run at all.
    EXPECT_GT(refused, 0);
  }
}

// The file keeps what makes it the user's: its inode with every name, its owner, group and mode.
TEST_F(TagTempoTest, WritingKeepsOwnerGroupModeAndHardLinks) {
  struct Case {
    const char* name;
    bool hardLink;
    bool foreignOwner;  // another user's file (needs an administrator to set up)
    mode_t mode;
  };
  const Case cases[] = {
      {"plain", false, false, 0640},
      {"hard link", true, false, 0644},
      {"another user's, group-writable", false, true, 0664},
      {"another user's, hard link", true, true, 0660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user needs root; without it these cases are passed over and the
    // others still run.
    if (c.foreignOwner && ::geteuid() != 0) continue;
    const std::string path = copyOf("plain.mp3", std::string(c.name) + ".mp3");
    const std::string other = (dir_ / (std::string(c.name) + " (other name).mp3")).string();
    if (c.hardLink) {
      ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.foreignOwner) {
      ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const TagWriteResult result = writeTagTempo(path, 150);
    ASSERT_EQ(result.outcome, TagWriteOutcome::written) << result.error;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    // The inode is compared just for a file with a second name. A file with one name may get a new
    // inode here, as long as its owner, group, mode and link count match.
    if (c.hardLink) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(readTagTempo(other), 150.0);
    }
  }
}

// A tag edit first removes what killed edits and copies left beside the file, and nothing else.
TEST_F(TagTempoTest, AnEditRemovesTheLeftoversOfEndedRunsOnly) {
  // The returned names must survive the edit, and whatever else was planted must be gone. The full
  // listing is compared, so a leftover fails the test as surely as a file removed wrongly.
  const std::vector<std::string> keep = test::plantWorkFiles(dir_.path());
  const std::string path = copyOf("plain.mp3", "song.mp3");
  ASSERT_EQ(writeTagTempo(path, 128).outcome, TagWriteOutcome::written);
  std::vector<std::string> expected = keep;
  expected.emplace_back("song.mp3");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::namesIn(dir_.path()), expected);
}

// A player's FAT file system has no owners or permissions (chmod fails there): a copy's tag is
// still written, and nothing is left beside it.
TEST_F(TagTempoTest, WritingOnAFileSystemWithoutPermissions) {
  test::SizedFileSystem player(std::uint64_t{8} << 20, test::SizedFileSystem::Kind::fat);
  if (!player.mounted()) GTEST_SKIP() << player.why();
  const std::string path = (player / "001_Run.mp3").string();
  test::writeFile(path, fileBytes(copyOf("plain.mp3", "plain.mp3")));
  const TagWriteResult result = writeTagTempo(path, 133);
  ASSERT_EQ(result.outcome, TagWriteOutcome::written) << result.error;
  EXPECT_EQ(readTagTempo(path), 133.0);
  EXPECT_EQ(test::namesIn(player.path()), std::vector<std::string>{"001_Run.mp3"});
}

}  // namespace
}  // namespace pulsewright::scan
