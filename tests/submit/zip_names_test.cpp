// The archive on every system, under names outside any ANSI code page: the archive and the
// export file are found and made by their UTF-8 names, and the one member reads back whole
// (its local header parsed and its data inflated with zlib, so no outside tool is needed).

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/utf8_path.h"
#include "submit/zip_packing.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::submit {
namespace {

using test::readFile;
using test::writeFile;

class CountingProgress : public PackProgress {
 public:
  bool advance(std::size_t bytes) override {
    counts.push_back(bytes);
    return false;
  }
  std::vector<std::size_t> counts;
};

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::uint32_t little(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

struct Member {
  std::string name;
  std::string data;  // inflated
  std::uint32_t crc = 0;
  int method = 0;
  int year = 0;  // of the member's DOS date
};

// The archive's first member, from its local header (minizip fills in the sizes there).
Member firstMember(const std::string& archive) {
  Member member;
  if (archive.size() < 30 || archive.compare(0, 4, "PK\x03\x04", 4) != 0) return member;
  member.method = static_cast<int>(little(archive, 8, 2));
  member.year = 1980 + static_cast<int>(little(archive, 12, 2) >> 9);
  member.crc = little(archive, 14, 4);
  const std::uint32_t packed = little(archive, 18, 4);
  const std::uint32_t size = little(archive, 22, 4);
  const std::uint32_t nameLength = little(archive, 26, 2);
  const std::uint32_t extraLength = little(archive, 28, 2);
  member.name = archive.substr(30, nameLength);
  const std::string deflated = archive.substr(30 + nameLength + extraLength, packed);
  member.data.resize(size);
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return member;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(member.data.data());
  stream.avail_out = static_cast<uInt>(member.data.size());
  const int result = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) member.data = "(damaged)";
  return member;
}

TEST(ZipNames, PacksAndReplacesUnderUnicodeNames) {
  test::TempDir dir;
  const auto folder = dir.path() / platform::utf8Path(
                                       "Donn\xc3\xa9"
                                       "es \xf0\x9f\x8e\xb5");
  const auto input = folder / platform::utf8Path("Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac.txt");
  const auto archive = folder / platform::utf8Path("Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac.zip");
  std::mt19937 random(5);
  std::string bytes;
  while (bytes.size() < 100000) bytes += "|TT|I" + std::to_string(random() % 1000) + "|b120.0\r\n";
  writeFile(input, bytes);
  writeFile(archive, std::string(300000, 'o'));  // an earlier, larger archive is replaced
  std::filesystem::last_write_time(
      input, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));

  CountingProgress progress;
  ASSERT_EQ(packSubmission(utf8(archive), "0123ABCD.txt", utf8(input), progress),
            PackResult::packed);
  EXPECT_EQ(progress.counts,
            (std::vector<std::size_t>{kFirstPackBlock, kLaterPackBlock,
                                      bytes.size() - kFirstPackBlock - kLaterPackBlock}));
  const std::string packed = readFile(archive);
  EXPECT_LT(packed.size(), bytes.size());
  const Member member = firstMember(packed);
  EXPECT_EQ(member.name, "0123ABCD.txt");
  EXPECT_EQ(member.method, Z_DEFLATED);
  EXPECT_EQ(member.data, bytes);
  EXPECT_EQ(member.crc, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                              static_cast<uInt>(bytes.size())));
  // The member's date is the export file's modification time, in the local year.
  const std::time_t lastYear = std::time(nullptr) - 400 * 24 * 3600;
  std::tm local{};
  local = *std::localtime(&lastYear);
  EXPECT_NEAR(member.year, local.tm_year + 1900, 1);
  EXPECT_EQ(test::namesIn(folder).size(), 2u);  // nothing left beside the two
}

TEST(ZipNames, AnExportFileThatIsNotThereIsNotOpened) {
  test::TempDir dir;
  CountingProgress progress;
  const auto archive = dir.path() / platform::utf8Path("\xe6\x97\xa5.zip");
  EXPECT_EQ(packSubmission(utf8(archive), "m.txt", utf8(dir / "missing.txt"), progress),
            PackResult::inputNotOpened);
  EXPECT_TRUE(progress.counts.empty());
}

}  // namespace
}  // namespace pulsewright::submit
