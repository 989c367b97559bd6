/*
 * Writes and reads JSON text so that strings of arbitrary bytes survive the trip. JsonWriter
 * appends to one buffer and decides about commas from its last character; its strings go through
 * appendQuoted. parseJson runs a recursive-descent Parser with one shared cursor, where a failure
 * records its reason and offset and makes each level return false. The two sides must agree on
 * stray bytes: appendQuoted writes them as 0xDC00 plus the byte, and unicodeEscape subtracts it
 * again.
 */
#include "json/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace pulsewright::json {
namespace {

// Matches 0x80..0xBF, the bytes whose top two bits are 10.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The callers pass no surrogates; unicodeEscape has joined or replaced them before. U+20AC takes
// the three-byte branch: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned value) {
  out += "\\u";
  out += kHex[(value >> 12) & 0xF];
  out += kHex[(value >> 8) & 0xF];
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

// One ASCII character inside a string literal.
void appendAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20) appendEscape(out, c);
      else out += static_cast<char>(c);
  }
}

// Printable ASCII other than the quote and the backslash stands in a literal as it is.
bool isPlainAscii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void appendQuoted(std::string& out, std::string_view bytes, StrayBytes stray) {
  out += '"';
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Runs of plain text are copied whole: a listing batch is hundreds of kilobytes of them.
    std::size_t plain = at;
    while (plain < bytes.size() && isPlainAscii(static_cast<unsigned char>(bytes[plain]))) ++plain;
    if (plain > at) {
      out.append(bytes.substr(at, plain - at));
      at = plain;
      continue;
    }
    const std::size_t length = validUtf8SequenceAt(bytes, at);
    const auto c = static_cast<unsigned char>(bytes[at]);
    // Plain runs were taken above, so a length of 1 here means a quote, a backslash or a control
    // character.
    if (length == 1) {
      appendAscii(out, c);
    } else if (length == 0 && stray == StrayBytes::asSurrogates) {
      // Only bytes from 0x80 up come here, since lower ones have length 1. The result therefore
      // lies in 0xDC80..0xDCFF, the range unicodeEscape turns back into bytes: 0xFF goes out as
      // 0xDCFF.
      appendEscape(out, 0xDC00u + c);
    } else {
      // Either a whole multi-byte character or, with asIs, a single stray byte, whose length is
      // reported as 0.
      out.append(bytes.substr(at, std::max<std::size_t>(length, 1)));
    }
    // A stray byte must still advance the position by one, or the loop would never end.
    at += std::max<std::size_t>(length, 1);
  }
  out += '"';
}

// Good for one run: the cursor and the error are never reset. It holds only a view, so the text
// must outlive it.
class Parser {
 public:
  Parser(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

  JsonParseResult run() {
    JsonParseResult result;
    JsonValue value;
    skipSpace();
    if (parseValue(value, 0)) {
      skipSpace();
      if (at_ == text_.size()) {
        // The value is handed over only once the whole input is used up; after any failure it
        // stays empty and error is set, even if part of the tree was built.
        result.value = std::move(value);
        return result;
      }
      fail("unexpected text after the value");
    }
    result.error = error_ + " at byte " + std::to_string(errorAt_);
    return result;
  }

 private:
  bool fail(const char* why) {
    // The first reason wins, with the cursor as it stood at that moment. The false result lets
    // callers fail and return in one statement.
    if (error_.empty()) {
      error_ = why;
      errorAt_ = at_;
    }
    return false;
  }

  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    // The cursor has not moved yet, so the error offset points at the start of the word. Extra
    // letters are left to the caller: "nulls" passes here and fails on the s.
    if (text_.substr(at_, word.size()) != word) return fail("unknown word");
    at_ += word.size();
    return true;
  }

  bool parseValue(JsonValue& value, int depth) {
    if (at_ >= text_.size()) return fail("unexpected end");
    switch (text_[at_]) {
      case '{': return parseObject(value, depth);
      case '[': return parseArray(value, depth);
      case '"': value.kind = JsonValue::Kind::string; return parseString(value.text);
      case 't':
        value.kind = JsonValue::Kind::boolean;
        value.boolean = true;
        return literal("true");
      // The flag keeps its default of false, which works because each caller passes a freshly made
      // value.
      case 'f': value.kind = JsonValue::Kind::boolean; return literal("false");
      case 'n': value.kind = JsonValue::Kind::null; return literal("null");
      default: return parseNumber(value);
    }
  }

  bool parseObject(JsonValue& value, int depth) {
    // The outermost value has depth 0 and only objects and arrays add to it. With maxDepth 1, [1]
    // passes and [[1]] fails at the inner bracket.
    if (depth >= maxDepth_) return fail("nested too deeply");
    value.kind = JsonValue::Kind::object;
    ++at_;
    skipSpace();
    // The empty object is accepted only here. After a comma the loop insists on a name, so
    // {"a":1,} fails.
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("expected a member name");
      std::string name;
      if (!parseString(name)) return false;
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != ':') return fail("expected ':'");
      ++at_;
      skipSpace();
      JsonValue member;
      if (!parseValue(member, depth + 1)) return false;
      // A repeated name overwrites the earlier member: {"a":1,"a":2} yields 2.
      value.members.insert_or_assign(std::move(name), std::move(member));
      skipSpace();
      if (at_ >= text_.size()) return fail("unexpected end");
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (text_[at_] == '}') {
        ++at_;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool parseArray(JsonValue& value, int depth) {
    if (depth >= maxDepth_) return fail("nested too deeply");
    value.kind = JsonValue::Kind::array;
    ++at_;
    skipSpace();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      JsonValue item;
      // A closing bracket right after a comma ends up in parseNumber, which rejects it, so [1,]
      // fails.
      if (!parseValue(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      skipSpace();
      if (at_ >= text_.size()) return fail("unexpected end");
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (text_[at_] == ']') {
        ++at_;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  bool hex4(unsigned& value) {
    // The cursor never passes the end of the text, so this subtraction cannot wrap.
    if (text_.size() - at_ < 4) return fail("short \\u escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }

  bool unicodeEscape(std::string& out) {
    unsigned unit = 0;
    if (!hex4(unit)) return false;
    // A high surrogate means something only with a low one right behind it, so the next escape is
    // read ahead on trial.
    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
      const std::size_t mark = at_;
      at_ += 2;
      unsigned low = 0;
      if (!hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      at_ = mark;  // a lone high surrogate; the next escape stands on its own
    }
    if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out += static_cast<char>(unit - 0xDC00);  // a byte that is not valid UTF-8
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, unit);
    }
    return true;
  }

  // Expects the cursor on the opening quote and leaves it behind the closing one. Text is appended
  // to out, so callers pass an empty string.
  bool parseString(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++at_;
        continue;
      }
      // Steps over the backslash, then over the escape letter, so that unicodeEscape starts at its
      // first hex digit.
      if (++at_ >= text_.size()) return fail("unterminated string");
      const char escape = text_[at_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicodeEscape(out)) return false;
          break;
        default: return fail("bad escape");
      }
    }
  }

  // False when there was no digit at all, which is how forms like "1." and "1e" are refused.
  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool parseNumber(JsonValue& value) {
    const std::size_t start = at_;
    // No end check is needed here, because parseValue has already seen a character at the cursor.
    if (text_[at_] == '-') ++at_;
    // A leading zero stands alone. In 012 the number ends after the 0 and the caller then trips
    // over the 1.
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("unexpected character");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return fail("bad number");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return fail("bad number");
    }
    value.kind = JsonValue::Kind::number;
    // The literal is kept because integerMember reads it again without going through double. The
    // grammar was checked by hand first, since from_chars also takes forms such as inf that JSON
    // does not have.
    value.text = std::string(text_.substr(start, at_ - start));
    // from_chars does not depend on the locale, unlike strtod.
    const auto converted =
        std::from_chars(value.text.data(), value.text.data() + value.text.size(), value.number);
    // A literal too large for a double, such as 1e999, fails the whole parse.
    if (converted.ec == std::errc::result_out_of_range) return fail("number out of range");
    return true;
  }

  std::string_view text_;
  int maxDepth_;
  std::size_t at_ = 0;
  std::string error_;
  std::size_t errorAt_ = 0;
};

}  // namespace

// The caller must pass at < text.size(), as the first byte is read unchecked. Later bytes are read
// only after the remaining length has been compared.
std::size_t validUtf8SequenceAt(std::string_view text, std::size_t at) {
  const std::size_t left = text.size() - at;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms; they reach the
  // final return 0.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && isContinuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The result covers only the byte at this position. For ED A0 80, an encoded surrogate, it is
    // 0, and appendQuoted then treats the three bytes as stray one after another.
    if (left < 3 || !isContinuation(byte(1)) || !isContinuation(byte(2))) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !isContinuation(byte(1)) || !isContinuation(byte(2)) ||
        !isContinuation(byte(3))) {
      return 0;
    }
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

std::string jsonQuote(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  appendQuoted(out, bytes, StrayBytes::asSurrogates);
  return out;
}

// The last character is enough to decide, because a finished string ends in its quote: a colon or
// bracket inside a text is never last.
JsonWriter& JsonWriter::put(std::string_view token) {
  // A value or a member follows a comma unless it opens its object or array, or follows its name.
  if (!out_.empty() && out_.back() != '{' && out_.back() != '[' && out_.back() != ':') out_ += ',';
  out_ += token;
  return *this;
}

JsonWriter& JsonWriter::close(char c) {
  out_ += c;
  return *this;
}

JsonWriter& JsonWriter::beginObject() { return put("{"); }
JsonWriter& JsonWriter::endObject() { return close('}'); }
JsonWriter& JsonWriter::beginArray() { return put("["); }
JsonWriter& JsonWriter::endArray() { return close(']'); }
// string() places the comma due after the previous member, and the colon then keeps the next put()
// from adding one. After {"a":1 a key b yields {"a":1,"b": and the value follows directly.
JsonWriter& JsonWriter::key(std::string_view name) { return string(name).close(':'); }

JsonWriter& JsonWriter::string(std::string_view bytes) {
  // The empty token adds only the comma when one is due, so the text can be quoted straight into
  // the buffer.
  put({});
  appendQuoted(out_, bytes, stray_);
  return *this;
}

JsonWriter& JsonWriter::integer(long long value) { return put(std::to_string(value)); }
JsonWriter& JsonWriter::boolean(bool value) { return put(value ? "true" : "false"); }
JsonWriter& JsonWriter::null() { return put("null"); }

// The pointer leads into this value's own map, so it holds only while this value lives and the
// member is not removed.
const JsonValue* JsonValue::find(std::string_view name) const {
  if (kind != Kind::object) return nullptr;
  const auto found = members.find(name);
  return found == members.end() ? nullptr : &found->second;
}

std::optional<std::string> JsonValue::stringMember(std::string_view name) const {
  const JsonValue* member = find(name);
  if (member == nullptr || !member->isString()) return std::nullopt;
  return member->text;
}

std::optional<long long> JsonValue::integerMember(std::string_view name) const {
  const JsonValue* member = find(name);
  if (member == nullptr || !member->isNumber()) return std::nullopt;
  // Parsed from the literal rather than the double, so 9007199254740993, which a double cannot
  // hold, comes out exact.
  long long value = 0;
  const auto converted =
      std::from_chars(member->text.data(), member->text.data() + member->text.size(), value);
  // The whole literal must be used up: 1.0 and 1e3 stop early and give nothing, as does a number
  // beyond long long.
  if (converted.ec != std::errc() || converted.ptr != member->text.data() + member->text.size()) {
    return std::nullopt;
  }
  return value;
}

JsonParseResult parseJson(std::string_view text, int maxDepth) {
  return Parser(text, maxDepth).run();
}

}  // namespace pulsewright::json
