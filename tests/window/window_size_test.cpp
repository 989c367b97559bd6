/*
 * Checks that a window size stored as text is read back within the minimum, that damaged text
 * gives the default, and that a written size can be read again.
 */
#include <gtest/gtest.h>

#include "window/page_window.h"

namespace pulsewright::window {
namespace {

TEST(WindowSize, StoredSizesAreReadWithinTheMinimumAndDamagedOnesGiveTheDefault) {
  struct Case {
    const char* stored;
    int width;
    int height;
  };
  // Each side is raised to its minimum on its own, as "900x500" shows, but one damaged side
  // discards both: "1000x" does not keep its width.
  const Case cases[] = {
      {"1000x700", 1000, 700},
      {"", kDefaultWidth, kDefaultHeight},
      {"300x200", kMinWidth, kMinHeight},
      {"1000x", kDefaultWidth, kDefaultHeight},
      {"x700", kDefaultWidth, kDefaultHeight},
      {"-5x700", kDefaultWidth, kDefaultHeight},
      {"1000x700x3", kDefaultWidth, kDefaultHeight},
      {"99999x700", kDefaultWidth, kDefaultHeight},
      {"1000 x 700", kDefaultWidth, kDefaultHeight},
      {"900x500", 900, kMinHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const WindowSize size = readWindowSize(c.stored);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
  EXPECT_EQ(windowSizeText({1024, 768}), "1024x768");
  EXPECT_EQ(readWindowSize(windowSizeText({1024, 768})).width, 1024);
}

}  // namespace
}  // namespace pulsewright::window
