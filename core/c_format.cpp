/*
 * Turns numbers into text and text into numbers without asking the user's locale. For decimals,
 * scanDecimal finds where a number ends and from_chars converts just that span; readWholeDecimal
 * also demands that the span is the whole trimmed text. Whole numbers have a digit loop of their
 * own, which clamps. Only readWholeDecimal tells unreadable text from a real 0.
 */
#include "core/c_format.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <limits>

namespace pulsewright::core {

std::string formatF(double value) {
  // std::to_chars is locale-independent; "%f" is fixed notation with six decimals.
  char buffer[400];
  // The longest finite result has a sign, 309 digits, a point and six decimals, 317 characters in
  // all, so the buffer holds it.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "0.000000";
  return std::string(buffer, result.ptr);
}

std::string formatD(long long value) { return std::to_string(value); }

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimCSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isCSpace(text[begin])) ++begin;
  while (end > begin && isCSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest prefix of text (after blanks) that reads as a decimal number.
std::size_t scanDecimal(std::string_view text, std::size_t start) {
  std::size_t i = start;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    std::size_t afterPoint = i + 1;
    std::size_t fraction = 0;
    while (afterPoint < text.size() && isDigit(text[afterPoint])) ++afterPoint, ++fraction;
    // A point counts only with a digit on at least one side: "5." and ".5" are taken whole, a lone
    // "." is not.
    if (digits + fraction > 0) {
      i = afterPoint;
      digits += fraction;
    }
  }
  if (digits == 0) return start;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < text.size() && isDigit(text[j])) ++j, ++expDigits;
    // An exponent without digits is left out, so "12e+" ends after "12".
    if (expDigits > 0) i = j;
  }
  return i;
}

}  // namespace

double readDecimal(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isCSpace(text[start])) ++start;
  const std::size_t end = scanDecimal(text, start);
  if (end == start) return 0.0;
  std::size_t from = start;
  if (text[from] == '+') ++from;  // from_chars takes no leading plus
  double value = 0.0;
  auto result = std::from_chars(text.data() + from, text.data() + end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small to hold reads as zero; too large is clamped to the largest finite value, since
    // the program never stores an infinity. Either way the sign is kept.
    const bool negative = text[from] == '-';
    const std::string_view number = text.substr(from, end - from);
    // from_chars reports too large and too small with the same code, so the exponent's sign is
    // consulted: "1e-400" gives 0, "-1e400" the lowest finite value.
    const std::size_t exponent = number.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && exponent + 1 < number.size() &&
                      number[exponent + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
  }
  return result.ec == std::errc() ? value : 0.0;
}

std::optional<double> readWholeDecimal(std::string_view text) {
  const std::string trimmed = trimCSpace(text);
  // The scan must reach the end: "1.5 2" stops at 3 of 5 characters and is refused. Empty text
  // needs its own test, because there a scan that finds nothing also returns the size, 0.
  if (trimmed.empty() || scanDecimal(trimmed, 0) != trimmed.size()) return std::nullopt;
  return readDecimal(trimmed);
}

std::int32_t readWhole(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  bool any = false;
  while (i < text.size() && isDigit(text[i])) {
    any = true;
    // Digits are no longer added once the value has passed 2147483648. It can therefore grow to
    // 21474836489 at most, far from overflowing, and is still large enough to be clamped below.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (!any) return 0;
  // The sign is applied before clamping, so "-2147483648" comes out exactly while "2147483648"
  // becomes 2147483647.
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace pulsewright::core
