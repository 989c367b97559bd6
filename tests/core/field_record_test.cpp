/*
 * Pins the text format in which fields are introduced by a bar and a one-byte letter, from both
 * sides: parsing a record and writing one. It also covers the splitter that cuts text at a set of
 * delimiter characters.
 */
#include "core/field_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pulsewright::core {
namespace {

struct FieldCase {
  std::string text;
  std::vector<std::pair<char, std::string>> expected;  // every other letter must read empty
};

TEST(FieldRecord, ParsesAsTheFormatSays) {
  // The first field needs no bar: "abc|x1" gives a = "bc". Empty pieces are skipped, a repeated
  // letter keeps its last value, and blanks stay in the value. A bar inside a value cannot be told
  // from a separator, so "|aAC|DC" reads as a = "AC" and D = "C".
  const std::vector<FieldCase> cases = {
      {"", {}},
      {"|||", {}},
      {"|a", {}},
      {"abc|x1", {{'a', "bc"}, {'x', "1"}}},
      {"|a1|a2", {{'a', "2"}}},
      {"|a1||b2", {{'a', "1"}, {'b', "2"}}},
      {"|A1|a2", {{'A', "1"}, {'a', "2"}}},
      {"|a 1 ", {{'a', " 1 "}}},
      {"|aAC|DC", {{'a', "AC"}, {'D', "C"}}},
      {"|a\t\r\nx", {{'a', "\t\r\nx"}}},
      {"|\xE9value|\xFFz", {{'\xE9', "value"}, {'\xFF', "z"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    const FieldRecord record = parseFieldRecord(c.text);
    for (int letter = 0; letter < 256; ++letter) {
      std::string expected;
      for (const auto& [l, value] : c.expected) {
        // Where char is signed, '\xE9' is negative and would never equal a letter counted from 0
        // to 255.
        if (static_cast<unsigned char>(l) == letter) expected = value;
      }
      EXPECT_EQ(record.field(static_cast<char>(letter)), expected) << "letter " << letter;
    }
  }
}

TEST(FieldRecord, HighByteLetterUsesItsUnsignedSlot) {
  const FieldRecord record = parseFieldRecord("|\x80one|\x7Ftwo");
  EXPECT_EQ(record.field(static_cast<char>(0x80)), "one");
  EXPECT_EQ(record.field(static_cast<char>(0x7F)), "two");
  EXPECT_EQ(record.field(static_cast<char>(0x00)), "");
}

TEST(TextSplitter, TokensAsTheFormatSays) {
  struct Case {
    std::string text;
    std::string delimiters;
    std::vector<std::string> tokens;
  };
  // Any one character of the delimiter text separates, and runs of them give no empty tokens.
  const std::vector<Case> cases = {
      {"  scanFiles  x", " ", {"scanFiles", "x"}},
      {",,1,,2,", ",", {"1", "2"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {" a , b ", ",", {" a ", " b "}},
      {"a|b,c", "|,", {"a", "b", "c"}},
      {"scanFiles\t|pX", " ", {"scanFiles\t|pX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    TextSplitter splitter(c.text, c.delimiters);
    std::vector<std::string> tokens;
    // Starting with a non-empty token shows that it is emptied even when the very first call finds
    // nothing.
    std::string token = "stale";
    while (splitter.nextToken(token)) tokens.push_back(token);
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(token, "") << "the output is emptied when no token is left";
    EXPECT_FALSE(splitter.nextToken(token));
  }
}

TEST(FieldWriter, WritesFieldsInGivenOrderWithoutEscaping) {
  FieldWriter writer;
  writer.add('D', "/music").add('F', "a.mp3").add('B', "");
  EXPECT_EQ(writer.text(), "|D/music|Fa.mp3|B");
  // A bar left in a value would start a new field, so it is replaced one for one.
  EXPECT_EQ(withoutFieldSeparators("AC|DC||"), "AC:DC::");
}

}  // namespace
}  // namespace pulsewright::core
