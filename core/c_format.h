#pragma once
// Numbers written into payloads, statements and files, and numbers read from page text. Always
// in the "C" locale: a user locale with a decimal comma changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pulsewright::core {

// printf "%f": six decimals with a point (128.5 -> "128.500000").
std::string formatF(double value);
// printf "%d".
std::string formatD(long long value);

// The longest leading decimal number: optional blanks, an optional sign, digits with an optional
// fraction and exponent. Text that does not start with one reads as 0; inf and nan are not
// numbers. "12abc" reads 12.
double readDecimal(std::string_view text);
// The text, white space at either end aside, read as one whole decimal number of that form;
// nullopt when anything else is in it ("12abc", "abc", "nan", "inf", "0x10") or it is empty.
// Out-of-range values read as readDecimal reads them.
std::optional<double> readWholeDecimal(std::string_view text);
// The longest leading whole number: optional blanks, an optional sign and digits; 0 without one.
// Values beyond the range of a 32-bit integer are clamped to it.
std::int32_t readWhole(std::string_view text);

// White space as the C library's isspace sees it in the "C" locale: blank, tab, line feed,
// vertical tab, form feed, carriage return.
bool isCSpace(char c);
std::string trimCSpace(std::string_view text);

}  // namespace pulsewright::core
