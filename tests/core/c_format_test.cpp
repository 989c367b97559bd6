/*
 * Pins down how text becomes numbers and numbers become text. Reading takes the longest valid
 * prefix and falls back to zero, out-of-range values stay finite, and writing keeps the decimal
 * point of the C locale. The tests share no state except the process-wide locale, which one of
 * them changes and puts back.
 */
#include "core/c_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

namespace pulsewright::core {
namespace {

TEST(CFormat, ReadsTheLongestLeadingNumber) {
  struct Case {
    const char* text;
    double decimal;
    int whole;
  };
  // A whole number ends at the first non-digit, so "1e3" is 1000 as a decimal but 1 as a whole.
  // Beyond the range of int the result is clamped.
  const Case cases[] = {
      {"12abc", 12, 12},
      {"abc", 0, 0},
      {"", 0, 0},
      {"  -3.5x", -3.5, -3},
      {"+7", 7, 7},
      {"1e3", 1000, 1},
      {"1e", 1, 1},
      {".5", 0.5, 0},
      {"5.", 5, 5},
      {"-", 0, 0},
      {".", 0, 0},
      {"inf", 0, 0},
      {"nan", 0, 0},
      {"Infinity", 0, 0},
      {"\t\n42", 42, 42},
      {"0x10", 0, 0},
      {"128.500000", 128.5, 128},
      {"99999999999", 99999999999.0, std::numeric_limits<int>::max()},
      {"-99999999999", -99999999999.0, std::numeric_limits<int>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(readDecimal(c.text), c.decimal);
    EXPECT_EQ(readWhole(c.text), c.whole);
  }
}

TEST(CFormat, NeverReadsAnInfinity) {
  EXPECT_TRUE(std::isfinite(readDecimal("1e999")));
  EXPECT_TRUE(std::isfinite(readDecimal("-1e999")));
  EXPECT_GT(readDecimal("1e999"), 0);
  EXPECT_LT(readDecimal("-1e999"), 0);
  EXPECT_EQ(readDecimal("1e-400"), 0.0) << "too small to hold is zero, not huge";
  EXPECT_EQ(readDecimal("-2.5e-999x"), 0.0);
}

TEST(CFormat, WritesLikePrintfInTheCLocaleWhateverTheUserLocale) {
  // A locale with a decimal comma must not change any payload.
  struct RestoreCLocale {
    // The locale belongs to the whole process; a destructor resets it even when an ASSERT leaves
    // the test early.
    ~RestoreCLocale() { std::setlocale(LC_ALL, "C"); }
  } restore;
  // scripts/setup.sh makes the Linux name of this locale; Windows knows it by its own names.
  // Without it the test would check nothing.
  const char* names[] = {"de_DE.UTF-8", "de-DE", "German_Germany.1252"};
  const bool german = std::any_of(std::begin(names), std::end(names), [](const char* name) {
    return std::setlocale(LC_ALL, name) != nullptr;
  });
  ASSERT_TRUE(german) << "the locale de_DE.UTF-8 is missing";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  ASSERT_EQ(std::to_string(128.5), "128,500000") << "the locale did not take effect";
  EXPECT_EQ(formatF(128.5), "128.500000");
  EXPECT_EQ(formatF(0), "0.000000");
  EXPECT_EQ(formatF(-2.25), "-2.250000");
  // 33.3f widens to about 33.2999992, hence not 33.300000.
  EXPECT_EQ(formatF(static_cast<double>(33.3f)), "33.299999");
  EXPECT_EQ(formatD(-17), "-17");
}

TEST(CFormat, TrimsCWhiteSpaceOnly) {
  EXPECT_EQ(trimCSpace(" \t\r\n\v\fa b\t "), "a b");
  // 0xA0 also ends the UTF-8 form of à (C3 A0); trimming it would split that character.
  EXPECT_EQ(trimCSpace("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(trimCSpace("   "), "");
}

}  // namespace
}  // namespace pulsewright::core
