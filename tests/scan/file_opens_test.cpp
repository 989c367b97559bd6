// How the scan opens the files it reads, as the kernel reports every open (inotify): each file
// once and never for writing, whatever its format, with its tags and its tag tempo read from that
// one open. Linux only.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/field_record.h"
#include "platform/unique_fd.h"
#include "scan/tag_tempo.h"
#include "scan/track_tags.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::PageCall;
using test::ScanHost;
using test::TempDir;

struct Opens {
  int opens = 0;
  int writeCloses = 0;  // closes of an open for writing: the file could have been changed
  bool operator==(const Opens&) const = default;
  friend void PrintTo(const Opens& file, std::ostream* out) {
    *out << file.opens << " opens, " << file.writeCloses << " for writing";
  }
};

// The opens of the files (not the folders) in the watched folders since the last take(), by path.
// The kernel queues each event as the open or close happens, so all of them are there once the
// call that opened the files has returned.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  void watch(const fs::path& folder) {
    const int wd =
        ::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    ASSERT_GE(wd, 0) << folder;
    folders_[wd] = folder;
  }
  std::map<std::string, Opens> take() {
    std::map<std::string, Opens> opens;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || (event->mask & IN_ISDIR) != 0) continue;
        Opens& file = opens[(folders_[event->wd] / event->name).string()];
        if ((event->mask & IN_OPEN) != 0) ++file.opens;
        if ((event->mask & IN_CLOSE_WRITE) != 0) ++file.writeCloses;
      }
    }
    return opens;
  }

 private:
  platform::UniqueFd fd_;
  std::map<int, fs::path> folders_;
};

class FileOpensTest : public ::testing::Test {
 protected:
  // Every format with the same tags and the tempo 118 in its own layout.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    ASSERT_EQ(test::runShell(std::string(PULSEWRIGHT_SOURCE_DIR) +
                             "/tests/support/make_format_folder.sh " +
                             test::shellQuote(folder_->str()) + " 120 8 118"),
              0);
    const fs::path mp3 = *folder_ / "song.mp3";
    test::makeDrumMp3(mp3, 120, 1);
    test::tagTool("id3-set " + test::shellQuote(mp3.string()) + " 4 " +
                  test::shellQuote("TPE1=Artist MP3") + " " + test::shellQuote("TIT2=Title MP3") +
                  " TDRC=2021 TCON=Electronic TBPM=118");
    const fs::path wma = *folder_ / "song.wma";
    test::makeDrumWma(wma, 120, 1);
    test::tagTool("asf-set " + test::shellQuote(wma.string()) + " " +
                  test::shellQuote("Author=Artist WMA") + " " +
                  test::shellQuote("Title=Title WMA") +
                  " WM/Year=2021 WM/Genre=Electronic WM/BeatsPerMinute=118");
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::unique_ptr<TempDir> folder_;
  TagLibReader reader_;
};
std::unique_ptr<TempDir> FileOpensTest::folder_;

// The tagged files, by the label their tags carry.
const std::map<std::string, std::string> kTagged = {
    {"song.mp3", "MP3"},   {"song.wma", "WMA"},   {"aac.m4a", "M4A"},
    {"alac.m4a", "ALAC"},  {"song.flac", "FLAC"}, {"vorbis.ogg", "Vorbis"},
    {"song.opus", "Opus"}, {"song.wav", "WAV"},   {"song.aiff", "AIFF"}};

TEST_F(FileOpensTest, TagsAndTagTempoComeFromOneReadOnlyOpenInEveryFormat) {
  OpenWatch opens;
  opens.watch(folder_->path());
  for (const auto& [name, label] : kTagged) {
    SCOPED_TRACE(name);
    const std::string path = (*folder_ / name).string();
    const core::TagReader::ScannedTags scanned = reader_.readScannedTags(path);
    EXPECT_EQ(scanned.record, "|aArtist " + label + "|tTitle " + label + "|y2021|gElectronic");
    EXPECT_EQ(scanned.tagTempo, 118.0);
    EXPECT_EQ(opens.take(), (std::map<std::string, Opens>{{path, {1, 0}}}));
    // The separate readers give the same, each from one read-only open of its own.
    EXPECT_EQ(reader_.readTrackTags(path, false), scanned.record);
    EXPECT_EQ(readTagTempo(path), scanned.tagTempo);
    EXPECT_EQ(opens.take(), (std::map<std::string, Opens>{{path, {2, 0}}}));
  }
}

// A name outside ASCII reaches the system as the same name (TagLib's type by its extension too).
TEST_F(FileOpensTest, NamesOutsideAsciiAreOpenedAndTypedByTheirExtension) {
  TempDir dir;
  OpenWatch opens;
  opens.watch(dir.path());
  for (const auto& [name, label] : kTagged) {
    SCOPED_TRACE(name);
    const fs::path named = dir.path() / ("L\u00e4uft \u266b \u8d70\u308b " + name);
    fs::copy_file(*folder_ / name, named);
    opens.take();
    const core::TagReader::ScannedTags scanned = reader_.readScannedTags(named.string());
    EXPECT_EQ(scanned.record, "|aArtist " + label + "|tTitle " + label + "|y2021|gElectronic");
    EXPECT_EQ(scanned.tagTempo, 118.0);
    EXPECT_EQ(opens.take(), (std::map<std::string, Opens>{{named.string(), {1, 0}}}));
  }
}

// Files the reader passes over are opened once at most, for reading, as well.
TEST_F(FileOpensTest, FilesThatAreNoAudioAreOpenedOnceAtMost) {
  TempDir dir;
  test::writeFile(dir.path() / "text.mp3", "not audio at all, only some words");
  test::writeFile(dir.path() / "zeros.mp3", std::string(300000, '\0'));
  test::writeFile(dir.path() / "text.wma", "not audio either");
  test::writeFile(dir.path() / "text.flac", "nor this");
  OpenWatch opens;
  opens.watch(dir.path());
  for (const char* name : {"text.mp3", "zeros.mp3", "text.wma", "text.flac"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir.path() / name).string();
    const core::TagReader::ScannedTags scanned = reader_.readScannedTags(path);
    EXPECT_EQ(scanned.record, "");
    EXPECT_EQ(scanned.tagTempo, std::nullopt);
    EXPECT_EQ(opens.take(), (std::map<std::string, Opens>{{path, {1, 0}}}));
  }
}

// An ID3v2 header that promises more than the file holds, cut short after a frame's name: read
// once, as a file of tags, and no read past its end is copied from.
TEST_F(FileOpensTest, ATagCutShortIsReadOnceForWhatItHolds) {
  TempDir dir;
  const char cut[] = {'I', 'D', '3', 3, 0, 0x20, 0, 'F', 'T', 'P'};
  const std::string path = (dir.path() / "cut.mp3").string();
  test::writeFile(path, std::string(cut, sizeof cut));
  OpenWatch opens;
  opens.watch(dir.path());
  const core::TagReader::ScannedTags scanned = reader_.readScannedTags(path);
  EXPECT_EQ(scanned.record, "|acut|t|y|g");
  EXPECT_EQ(scanned.tagTempo, std::nullopt);
  EXPECT_EQ(opens.take(), (std::map<std::string, Opens>{{path, {1, 0}}}));
}

// The whole scan of MP3s in nested folders: each file opened once, for reading only, and its
// record carries the tags and the tag tempo from that open.
TEST_F(FileOpensTest, AScanOpensEachFileOnceForReadingOnly) {
  TempDir music;
  OpenWatch opens;
  std::map<std::string, Opens> expected;
  for (int folder = 0; folder < 3; ++folder) {
    const fs::path inner = music.path() / ("artist" + std::to_string(folder)) / "album";
    fs::create_directories(inner);
    opens.watch(inner);
    for (int file = 0; file < 12; ++file) {
      const fs::path at = inner / (std::to_string(file) + ".mp3");
      fs::copy_file(*folder_ / "song.mp3", at);
      expected[at.string()] = {1, 0};
    }
  }
  opens.take();  // the copies' own opens
  ScanHost host(&reader_);
  EXPECT_EQ(host.invoke("scanFiles |p" + music.str() + "|s1"), "");
  host.waitIdle();
  EXPECT_EQ(opens.take(), expected);
  const std::vector<PageCall> records = host.callsTo("onFileScanData");
  ASSERT_EQ(records.size(), expected.size());
  for (const PageCall& call : records) {
    const core::FieldRecord record = core::parseFieldRecord(call.text);
    EXPECT_EQ(call.text, "|D" + record['D'] + "|F" + record['F'] +
                             "|aArtist MP3|tTitle MP3|y2021|gElectronic|T118.000000|B");
  }
}

}  // namespace
}  // namespace pulsewright::scan
