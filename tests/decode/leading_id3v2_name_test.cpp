// The decoder module reads the front of the file itself (its leading ID3v2 tags) besides
// FFmpeg: that read must open a name outside any ANSI code page too, as FFmpeg does.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/utf8_path.h"
#include "scan/leading_id3v2.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;

TEST(LeadingId3v2Name, AUnicodeNameIsMeasuredLikeAnAsciiOne) {
  const fs::path original =
      fs::path(PULSEWRIGHT_SOURCE_DIR) / "fuzz/corpus/fuzz_mp3_file/tagged.mp3";
  const LeadingId3v2 plain = measureLeadingId3v2(original.string());
  ASSERT_GT(plain.bytes, 0u) << "the fixture begins with a tag";
  test::TempDir dir;
  const fs::path copy = dir.path() / platform::utf8Path("Zoë – 日本の曲 🎵.mp3");
  fs::copy_file(original, copy);
  const std::u8string name = copy.u8string();
  const LeadingId3v2 unicode =
      measureLeadingId3v2(std::string(reinterpret_cast<const char*>(name.data()), name.size()));
  EXPECT_EQ(unicode.bytes, plain.bytes);
  EXPECT_EQ(unicode.frames, plain.frames);
}

}  // namespace
}  // namespace pulsewright::scan
