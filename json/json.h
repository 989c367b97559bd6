#pragma once
// The JSON of the page protocol, and the rule that carries the host's byte texts through it.
//
// The host's texts are bytes (file names on Linux need not be valid UTF-8); the page's are
// Unicode strings. A byte text goes out as its UTF-8 characters, with every byte that is not part
// of a valid UTF-8 sequence written as the lone surrogate U+DC80..U+DCFF (0x80..0xFF); such a
// surrogate coming back from the page becomes that byte again. So any byte text survives the round
// trip unchanged. Other lone surrogates the page may send (they stand for no byte) become U+FFFD.
//
// Thread-safe: pure functions and values.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pulsewright::json {

// Length of the valid UTF-8 sequence that starts at text[at] (1 to 4), or 0 when the byte there
// does not start one (stray continuation byte, overlong form, surrogate, above U+10FFFF, cut off).
std::size_t validUtf8SequenceAt(std::string_view text, std::size_t at);

// What a JSON string does with a byte that is not part of a valid UTF-8 character.
enum class StrayBytes {
  asSurrogates,  // the carrying rule above: for the page, and anything that reads JSON strictly
  asIs,          // unchanged: for SQLite's JSON functions, which hand the bytes back as they were
};

// A JSON string literal, quotes included, for the byte text (see the carrying rule above). The
// result is ASCII apart from valid UTF-8 characters, so it is always a valid WebSocket text frame.
std::string jsonQuote(std::string_view bytes);

// Builds one compact JSON text, members and items in the order they are added, every string
// quoted by the one rule above (the page's messages, and the rows the submission hands SQLite).
//   JsonWriter().beginObject().key("t").string("error").endObject().text() == R"({"t":"error"})"
// The caller keeps the nesting right; commas are placed by the writer.
class JsonWriter {
 public:
  explicit JsonWriter(StrayBytes stray = StrayBytes::asSurrogates) : stray_(stray) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view bytes);
  JsonWriter& integer(long long value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  // Appends the start of a value or a member, after a comma when one is due.
  JsonWriter& put(std::string_view token);
  // Appends a closing bracket or a member name's colon.
  JsonWriter& close(char c);

  std::string out_;
  StrayBytes stray_;
};

// A parsed JSON value. Strings hold the byte text they stand for (the carrying rule applied);
// numbers keep their literal text as well.
struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string text;  // string: the bytes; number: the literal as written
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue, std::less<>> members;

  bool isString() const { return kind == Kind::string; }
  bool isNumber() const { return kind == Kind::number; }
  // The member of that name, or null when this is not an object or has no such member.
  const JsonValue* find(std::string_view name) const;
  // The member as a string / a whole number, when it is one.
  std::optional<std::string> stringMember(std::string_view name) const;
  std::optional<long long> integerMember(std::string_view name) const;
};

struct JsonParseResult {
  std::optional<JsonValue> value;
  std::string error;  // why parsing failed, with the byte offset
};

// Parses one JSON text (RFC 8259, whole input, white space around allowed). Nesting deeper than
// maxDepth fails rather than exhausting the stack.
JsonParseResult parseJson(std::string_view text, int maxDepth = 32);

}  // namespace pulsewright::json
