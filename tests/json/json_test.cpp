/*
 * Covers JSON in both directions, with strings that may hold arbitrary bytes. Bytes that are not
 * valid UTF-8 are written as lone low surrogates, and the parser turns those back into the same
 * bytes, so file names survive the trip through JSON text. The writer can also leave such bytes as
 * they are. The parser returns either a value or an error text.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <random>

namespace pulsewright::json {
namespace {

TEST(JsonQuote, WritesValidUtf8AsIsAndEveryOtherByteAsALoneSurrogate) {
  struct Case {
    std::string bytes;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain /music/a b.mp3", R"("plain /music/a b.mp3")"},
      {"quote \" back \\ nl \n tab \t", R"("quote \" back \\ nl \n tab \t")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // valid two-byte
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},          // valid three-byte
      {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},  // valid four-byte
      {"caf\xe9", R"("caf\udce9")"},                 // Latin-1 byte
      {"\xff\xfe", R"("\udcff\udcfe")"},
      {"\xc3", R"("\udcc3")"},                                // cut-off sequence
      {"\xc0\xaf", R"("\udcc0\udcaf")"},                      // overlong
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},            // an encoded surrogate
      {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // above U+10FFFF
      {"\x80"
       "a",
       R"("\udc80a")"},  // stray continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(jsonQuote(c.bytes), c.quoted);
  }
}

TEST(JsonQuote, AnyByteTextSurvivesTheRoundTrip) {
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes;
    const int n = length(random);
    // Drawing from all 256 byte values mixes control characters, quotes and broken UTF-8 sequences
    // in one text.
    for (int j = 0; j < n; ++j) bytes += static_cast<char>(byte(random));
    const JsonParseResult parsed = parseJson(jsonQuote(bytes));
    ASSERT_TRUE(parsed.value) << parsed.error;
    ASSERT_EQ(parsed.value->text, bytes);
  }
}

TEST(JsonWriter, PlacesCommasAndQuotesEveryStringByTheOneRule) {
  JsonWriter json;
  json.beginObject().key("t").string("listing").key("id").integer(-7).key("ok").boolean(true);
  json.key("none").null().key("entries").beginArray();
  json.beginObject().key("n").string("caf\xe9").key("d").integer(0).endObject();
  json.beginObject().key("n").string("a\"b\n").endObject();
  // Empty containers and a value after a closed one check that the comma state is restored when a
  // level ends.
  json.beginArray().endArray().beginObject().endObject().boolean(false);
  json.endArray().endObject();
  EXPECT_EQ(json.text(), R"({"t":"listing","id":-7,"ok":true,"none":null,"entries":)"
                         R"([{"n":"caf\udce9","d":0},{"n":"a\"b\n"},[],{},false]})");
}

TEST(JsonWriter, StrayBytesGoAsSurrogatesOrAsTheyAre) {
  struct Case {
    std::string bytes;
    std::string asSurrogates;
    std::string asIs;
  };
  // The two modes differ only in bytes that are not valid UTF-8. Quotes, backslashes and control
  // characters are escaped alike in both, since the text would not be JSON otherwise.
  const Case cases[] = {
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
      {"\xe9\xff", R"("\udce9\udcff")", "\"\xe9\xff\""},
      {"\xc3"
       "a",
       R"("\udcc3a")",
       "\"\xc3"
       "a\""},
      {std::string(" q\"\\'\n\x01\x7f\0", 9),
       R"(" q\"\\'\n\u0001)"
       "\x7f"
       R"(\u0000")",
       R"(" q\"\\'\n\u0001)"
       "\x7f"
       R"(\u0000")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asSurrogates);
    EXPECT_EQ(JsonWriter().string(c.bytes).text(), c.asSurrogates);
    EXPECT_EQ(JsonWriter(StrayBytes::asIs).string(c.bytes).text(), c.asIs);
  }
}

TEST(ParseJson, StringEscapes) {
  struct Case {
    std::string json;
    std::string bytes;
  };
  const Case cases[] = {
      {R"("\ud83c\udfb5")", "\xf0\x9f\x8e\xb5"},  // a surrogate pair
      {R"("\udc80\udcff")", "\x80\xff"},          // bytes that were not UTF-8
      {R"("\ud800x")", "\xef\xbf\xbdx"},          // lone high surrogate: U+FFFD
      {R"("\udc7f")", "\xef\xbf\xbd"},            // a low surrogate that stands for no byte
      {R"("\ud83c\udc80")", "\xf0\x9f\x82\x80"},  // a pair wins over the byte reading
      {R"("\u0000")", std::string("\0", 1)},     {R"("\u00e9\/\b\f\r")", "\xc3\xa9/\b\f\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const JsonParseResult parsed = parseJson(c.json);
    ASSERT_TRUE(parsed.value) << parsed.error;
    EXPECT_EQ(parsed.value->text, c.bytes);
  }
}

TEST(ParseJson, ReadsMessagesOfTheProtocol) {
  const JsonParseResult parsed = parseJson(
      R"( {"t":"invoke","id":42,"member":"InvokeFunc","args":["a",true,null,1.5e2,[],{}]} )");
  ASSERT_TRUE(parsed.value) << parsed.error;
  const JsonValue& message = *parsed.value;
  EXPECT_EQ(message.stringMember("t"), "invoke");
  EXPECT_EQ(message.integerMember("id"), 42);
  // Asking for a member as the wrong kind gives no value instead of a converted one.
  EXPECT_EQ(message.stringMember("id"), std::nullopt);
  EXPECT_EQ(message.integerMember("member"), std::nullopt);
  const JsonValue* args = message.find("args");
  ASSERT_NE(args, nullptr);
  ASSERT_EQ(args->items.size(), 6u);
  EXPECT_EQ(args->items[1].kind, JsonValue::Kind::boolean);
  EXPECT_EQ(args->items[2].kind, JsonValue::Kind::null);
  EXPECT_DOUBLE_EQ(args->items[3].number, 150.0);
  // A number keeps its source spelling next to the converted double.
  EXPECT_EQ(args->items[3].text, "1.5e2");
  EXPECT_EQ(parseJson(R"({"id":1.5})").value->integerMember("id"), std::nullopt);
}

TEST(ParseJson, RefusesMalformedText) {
  // Besides broken syntax, this includes a raw tab inside a string, a leading zero, text after the
  // value, and 1e999, which is valid JSON grammar but too large for a double.
  const std::string cases[] = {
      "",          "{",          "}",
      R"({"a":})", R"({"a" 1})", R"({a:1})",
      R"(["a",])", R"("open)",   "\"tab\there\"",
      R"("\x")",   R"("\u12")",  "01",
      "-",         "1.",         "1e",
      "tru",       "nul",        R"({"a":1} x)",
      "[1 2]",     "1e999",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const JsonParseResult parsed = parseJson(text);
    EXPECT_FALSE(parsed.value);
    EXPECT_FALSE(parsed.error.empty());
  }
}

TEST(ParseJson, DeepNestingFailsInsteadOfOverflowingTheStack) {
  // The brackets are balanced, so only the depth can be the reason for the refusal. The limit must
  // lie somewhere from 10 to below 100000 levels.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parseJson(deep).value);
  const std::string fine = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(parseJson(fine).value);
}

}  // namespace
}  // namespace pulsewright::json
