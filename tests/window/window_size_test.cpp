/*
 * Checks the window's size on its way from stored text to the screen: readWindowSize parses the
 * text, windowSizeText writes it, and fitWorkArea cuts the wanted size to the room available.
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
  // A readable size below the minimum is raised in that dimension alone, so 900x500 keeps its
  // width. Malformed text or a number far too large loses both dimensions: "1000x" does not keep
  // its 1000.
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

TEST(WindowSize, TheWindowOpensWithinTheScreensWorkArea) {
  struct Case {
    WindowSize wanted;
    int areaWidth, areaHeight;
    int width, height;
  };
  // Each dimension is fitted by itself: 1200x800 in an area of 1366x741 keeps its width and loses
  // 59 pixels of height. An area of 0x0 sets no limit.
  const Case cases[] = {
      {{}, 1366, 741, 1200, 741},             // a 1366x768 screen less a 27-pixel panel
      {{}, 1920, 1050, 1200, 800},            // room enough: the default as it is
      {{1600, 1000}, 1280, 690, 1280, 690},   // a stored size from a larger screen
      {{}, 640, 480, kMinWidth, kMinHeight},  // smaller than the minimum: the minimum
      {{1000, 700}, 0, 0, 1000, 700},         // the work area unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.areaWidth) + "x" + std::to_string(c.areaHeight));
    const WindowSize size = fitWorkArea(c.wanted, c.areaWidth, c.areaHeight);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

}  // namespace
}  // namespace pulsewright::window
