// Files made to keep the readers busy: ID3v2 tags with more frames than any real tag, measured
// before FFmpeg or TagLib see them; and a stop that must reach a decode while FFmpeg still opens
// the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/asf_header_check.h"
#include "scan/audio_decode.h"
#include "scan/leading_id3v2.h"
#include "scan/track_tags.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string syncSafe(std::uint32_t value) {
  return {static_cast<char>((value >> 21) & 0x7f), static_cast<char>((value >> 14) & 0x7f),
          static_cast<char>((value >> 7) & 0x7f), static_cast<char>(value & 0x7f)};
}

std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// An ID3v2.3 frame: identifier, size, two flag bytes and the body.
std::string frame23(const std::string& id, const std::string& body) {
  return id + bigEndian(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') + body;
}

// An ID3v2.3 tag whose first frame is the title, followed by `extra` small user text frames.
std::string tag23(const std::string& title, int extra) {
  std::string frames = frame23("TIT2", std::string(1, '\0') + title);
  for (int i = 0; i < extra; ++i) {
    frames += frame23("TXXX",
                      std::string(1, '\0') + "d" + std::to_string(i) + std::string(1, '\0') + "v");
  }
  return std::string("ID3\x03\x00\x00", 6) + syncSafe(static_cast<std::uint32_t>(frames.size())) +
         frames;
}

// An ID3v2.4 tag with a footer and `count` empty-bodied frames.
std::string tag24WithFooter(int count) {
  std::string frames;
  for (int i = 0; i < count; ++i)
    frames += "TXXX" + syncSafe(1) + std::string(2, '\0') + std::string(1, '\0');
  const std::string size = syncSafe(static_cast<std::uint32_t>(frames.size()));
  return std::string("ID3\x04\x00\x10", 6) + size + frames + std::string("3DI\x04\x00\x10", 6) +
         size;
}

// An ID3v1 tag: "TAG", title, artist, album (30 bytes each, zero-filled), year, comment, genre.
std::string id3v1(const std::string& title, const std::string& artist) {
  const auto field = [](const std::string& text, std::size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, '\0');
    return out;
  };
  return "TAG" + field(title, 30) + field(artist, 30) + field("", 30) + field("", 4) +
         field("", 30) + std::string(1, '\xff');
}

class HostileTagTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    audio_ = std::make_unique<TempDir>();
    // Audio without an ID3v2 tag but with an ID3v1 one, whose title tells which tag was read.
    test::makeDrumTrack(*audio_ / "v1.mp3", 120, 3, "-c:a libmp3lame -b:a 64k -id3v2_version 0");
    test::writeFile(*audio_ / "v1.mp3",
                    test::readFile(*audio_ / "v1.mp3") + id3v1("Title of ID3v1", "V1 Artist"));
  }
  static void TearDownTestSuite() { audio_.reset(); }

  // The audio with `prefix` (tags) in front of it.
  std::string withPrefix(const std::string& name, const std::string& prefix) {
    const fs::path file = dir_ / name;
    test::writeFile(file, prefix + test::readFile(*audio_ / "v1.mp3"));
    return file.string();
  }

  static std::unique_ptr<TempDir> audio_;
  TempDir dir_;
};
std::unique_ptr<TempDir> HostileTagTest::audio_;

TEST_F(HostileTagTest, LeadingTagsAreMeasuredWithoutParsingThem) {
  struct Case {
    const char* what;
    std::string prefix;
    std::uint64_t bytes;
    std::size_t frames;
  };
  const std::string small = tag23("T", 2);
  const std::string footer = tag24WithFooter(3);
  const Case cases[] = {
      {"no tag", "", 0, 0},
      {"ID3v2.3 with three frames", small, small.size(), 3},
      {"ID3v2.4 with a footer", footer, footer.size(), 3},
      {"two tags in a row", small + footer, small.size() + footer.size(), 6},
      {"padding ends the frames",
       small.substr(0, 6) + syncSafe(static_cast<std::uint32_t>(small.size() - 10 + 100)) +
           small.substr(10) + std::string(100, '\0'),
       small.size() + 100, 3},
      {"not a tag (bad version)", std::string("ID3\x07\x00\x00", 6) + syncSafe(0), 0, 0},
      {"not a tag (size not sync-safe)", std::string("ID3\x03\x00\x00\x80\x00\x00\x00", 10), 0, 0},
      {"frames counted past the limit only", tag23("T", 5000), tag23("T", 5000).size(),
       kMostId3v2Frames + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LeadingId3v2 measured = measureLeadingId3v2(withPrefix("case.mp3", c.prefix));
    EXPECT_EQ(measured.bytes, c.bytes);
    EXPECT_EQ(measured.frames, c.frames);
  }
  EXPECT_EQ(measureLeadingId3v2((dir_ / "missing.mp3").string()).bytes, 0u);
}

TEST_F(HostileTagTest, TheTagReaderLeavesOutATagWithMoreFramesThanAnyRealOne) {
  const TagLibReader reader;
  struct Case {
    int extraFrames;
    std::string title;
  };
  const Case cases[] = {{0, "Title of ID3v2"}, {200, "Title of ID3v2"}, {5000, "Title of ID3v1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extraFrames);
    const std::string file = withPrefix("tagged.mp3", tag23("Title of ID3v2", c.extraFrames));
    const std::string record = reader.readTrackTags(file, true);
    EXPECT_NE(record.find("|t" + c.title + "|"), std::string::npos) << record;
    EXPECT_NE(record.find("|aV1 Artist|"), std::string::npos) << record;
  }
}

// Such a tag in front of nothing but zeros (a download cut off after its tag) leaves nothing to
// read: TagLib is not asked to search the zeros for a tag or a frame.
TEST_F(HostileTagTest, ATagLeftUnreadBeforeAHoleIsReadAtOnce) {
  const TagLibReader reader;
  const fs::path file = dir_ / "hole.mp3";
  test::writeFile(file, tag23("Title of ID3v2", 5000));
  fs::resize_file(file, std::uintmax_t{1} << 30);
  EXPECT_EQ(reader.readTrackTags(file.string(), true), "|ahole|t|y|g|A");
}

class CountingWatch final : public DecodeWatch {
 public:
  explicit CountingWatch(bool stop) : stop_(stop) {}
  bool stopRequested() const override {
    ++asked_;
    return stop_;
  }
  void progress(double percent) override { progress_.push_back(percent); }

  bool stop_;
  mutable int asked_ = 0;
  std::vector<double> progress_;
};

TEST_F(HostileTagTest, TheDecoderSkipsLeadingTagsAndStillDecodesTheAudio) {
  const std::string plain = (*audio_ / "v1.mp3").string();
  const std::string crafted = withPrefix("crafted.mp3", tag23("T", 20000) + tag24WithFooter(10));
  for (const std::string& source : {plain, crafted}) {
    SCOPED_TRACE(source);
    CountingWatch watch(false);
    const fs::path work = dir_ / "work.dat";
    ASSERT_EQ(decodeToWorkFile(source, work.string(), watch), DecodeOutcome::finished);
    // 3 s at 22050 Hz, 16-bit mono, with a 44-byte header; the encoder's padding aside.
    EXPECT_NEAR(static_cast<double>(fs::file_size(work)), 44 + 3 * 22050 * 2, 0.05 * 3 * 22050 * 2);
    fs::remove(work);
  }
}

TEST_F(HostileTagTest, AStopWhileTheFileOpensEndsTheDecodeBeforeAnyPacket) {
  const std::string crafted = withPrefix("crafted.mp3", tag23("T", 20000));
  CountingWatch watch(true);
  const fs::path work = dir_ / "work.dat";
  EXPECT_EQ(decodeToWorkFile(crafted, work.string(), watch), DecodeOutcome::stopped);
  EXPECT_TRUE(watch.progress_.empty()) << "stopped while opening, before the first progress report";
  EXPECT_GE(watch.asked_, 1);
  EXPECT_FALSE(fs::exists(work));
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "crafted.mp3") << "nothing else is left in the folder";
  }
}

}  // namespace
}  // namespace pulsewright::scan

namespace pulsewright::scan {
namespace {

// A WMA file whose Extended Content Description declares 65,535 attributes (TagLib would set
// aside a buffer the size of the file for each one that runs past the end): the header is
// damaged, and the tag reader gives it no fields without handing it to TagLib.
TEST(AsfHeaderTest, TagObjectsThatDeclareMoreThanTheyHoldAreNotRead) {
  TempDir dir;
  const fs::path good = dir / "good.wma";
  test::makeDrumWma(good, 120, 2, {{"title", "Fine"}, {"artist", "Someone"}, {"genre", "Rock"}});
  const std::string bytes = test::readFile(good);
  const std::string ecd("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
  const std::size_t at = bytes.find(ecd);
  ASSERT_NE(at, std::string::npos) << "ffmpeg wrote no Extended Content Description";
  std::string damaged = bytes;
  damaged[at + 24] = '\xff';  // the attribute count, after the GUID and the object size
  damaged[at + 25] = '\xff';
  test::writeFile(dir / "damaged.wma", damaged);
  std::string longHeader = bytes;
  longHeader[16] = '\xff';  // the header object's size: past the end of the file
  longHeader[17] = '\xff';
  test::writeFile(dir / "long-header.wma", longHeader);

  EXPECT_TRUE(asfTagObjectsFit(good.string()));
  EXPECT_FALSE(asfTagObjectsFit((dir / "damaged.wma").string()));
  EXPECT_FALSE(asfTagObjectsFit((dir / "long-header.wma").string()));
  test::writeFile(dir / "not-asf.mp3", "ID3 and whatever follows");
  EXPECT_TRUE(asfTagObjectsFit((dir / "not-asf.mp3").string()));

  const TagLibReader reader;
  EXPECT_NE(reader.readTrackTags(good.string(), false).find("|tFine|"), std::string::npos);
  EXPECT_EQ(reader.readTrackTags((dir / "damaged.wma").string(), false), "");
  EXPECT_EQ(reader.readTrackTags((dir / "long-header.wma").string(), false), "");
}

// Inputs the fuzz targets found slow (TagLib walks tens of thousands of ASF attributes that a
// 3 KB file declares); kept in fuzz/regressions/ and read here as a scan would read them.
TEST(FuzzFindingTest, CraftedWmaHeadersAreReadWithoutHarm) {
  const TagLibReader reader;
  for (const char* name : {"wma-slow-attributes.wma", "wma-slow-attributes-2.wma"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(PULSEWRIGHT_SOURCE_DIR) + "/fuzz/regressions/" + name;
    ASSERT_TRUE(fs::exists(file));
    const std::string record = reader.readTrackTags(file, true);
    EXPECT_EQ(record, "") << "the header is damaged";
    CountingWatch watch(false);
    TempDir out;
    const DecodeOutcome outcome = decodeToWorkFile(file, (out / "work.dat").string(), watch);
    EXPECT_NE(outcome, DecodeOutcome::stopped);
    EXPECT_EQ(fs::exists(out / "work.dat"), outcome == DecodeOutcome::finished);
  }
}

}  // namespace
}  // namespace pulsewright::scan
