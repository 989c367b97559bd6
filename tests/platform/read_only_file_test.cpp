// The read-only file: reads at offsets under a UTF-8 name on each system, and what it refuses.

#include "platform/read_only_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/utf8_path.h"

namespace pulsewright::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder under the system's temporary directory, named from the steady
// clock's tick count to keep runs apart. It writes small files there, opens them through
// ReadOnlyFile by UTF-8 path, and checks isOpen, size and the count that readAt returns. The
// destructor removes the folder with whatever the test left in it.
class ReadOnlyFileTest : public ::testing::Test {
 protected:
  ReadOnlyFileTest() {
    folder_ = fs::temp_directory_path() /
              ("pulsewright-read-only-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_);
  }
  ~ReadOnlyFileTest() override {
    // With an error_code a failed removal does not throw; an exception leaving this destructor
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // A file under a UTF-8 name in the folder; its path as UTF-8.
  std::string write(const std::string& utf8Name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the caller opens it.
    std::ofstream(folder_ / utf8Path(utf8Name), std::ios::binary) << bytes;
    return utf8(folder_) + "/" + utf8Name;
  }
  static std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
  }

  fs::path folder_;
};

TEST_F(ReadOnlyFileTest, ReadsAtOffsetsUnderANameOutsideAscii) {
  const std::string path = write("L\u00e4uft \u266b \u8d70\u308b.mp3", "0123456789abcdef");
  const ReadOnlyFile file(path);
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.size(), 16u);
  struct Case {
    std::uint64_t at;
    std::size_t count;
    std::string bytes;
  };
  for (const Case& c : {Case{0, 4, "0123"}, Case{10, 3, "abc"}, Case{4, 2, "45"},
                        Case{12, 10, "cdef"}, Case{16, 4, ""}, Case{100, 4, ""}}) {
    SCOPED_TRACE(c.at);
    std::string into(c.count, '?');
    // Cutting the buffer to the returned count checks count and bytes at once: 10 bytes asked for
    // at offset 12 of 16 leave the four of "cdef", and offsets 16 and 100 leave nothing.
    into.resize(file.readAt(c.at, into.data(), c.count));
    EXPECT_EQ(into, c.bytes);
  }
}

TEST_F(ReadOnlyFileTest, OnlyARegularFileIsOpened) {
  fs::create_directories(folder_ / "inner");
  EXPECT_FALSE(ReadOnlyFile(utf8(folder_ / "inner")).isOpen());
  EXPECT_FALSE(ReadOnlyFile(utf8(folder_ / "missing.mp3")).isOpen());
  const ReadOnlyFile empty(write("empty.mp3", ""));
  EXPECT_TRUE(empty.isOpen());
  EXPECT_EQ(empty.size(), 0u);
  char byte = 0;
  EXPECT_EQ(empty.readAt(0, &byte, 1), 0u);
}

}  // namespace
}  // namespace pulsewright::platform
