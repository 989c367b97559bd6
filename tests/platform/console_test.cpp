// The command line's terminal, and the random source of the page's secret.

#include "platform/console.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "platform/random_bytes.h"

namespace pulsewright::platform {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(Console, AFileIsNeitherATerminalNorHasColumns) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(isTerminal(file.get()));
  EXPECT_EQ(terminalColumns(file.get()), 0u);
}

TEST(RandomBytes, FillEveryByteAndNeverRepeat) {
  std::array<unsigned char, 16> first{};
  std::array<unsigned char, 16> second{};
  fillRandomBytes(first);
  fillRandomBytes(second);
  EXPECT_NE(first, second);
  // 4096 zero bytes from a working source: never in practice; a source that filled nothing: always.
  std::array<unsigned char, 4096> large{};
  fillRandomBytes(large);
  EXPECT_NE(large, (std::array<unsigned char, 4096>{}));
}

}  // namespace
}  // namespace pulsewright::platform
