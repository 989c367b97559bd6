#pragma once
// Field records: text made of fields, each "|", one letter (one byte) and a value that runs to
// the next "|" or the end. Command arguments, notification payloads, tag records, library rows,
// export lines and the service's reply all use this form. There is no escape: a value cannot
// hold "|".

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

namespace pulsewright::core {

// Splits a text into tokens at any of a set of delimiter bytes. A run of delimiters counts as
// one separator, delimiters at either end produce no empty token, and tokens are not trimmed.
class TextSplitter {
 public:
  TextSplitter(std::string text, std::string_view delimiters);

  // Gives the next token; false, with token emptied, when none is left.
  bool nextToken(std::string& token);

 private:
  bool isDelimiter(char c) const { return delimiters_.test(static_cast<unsigned char>(c)); }

  std::string text_;
  std::bitset<256> delimiters_;
  std::size_t position_ = 0;
};

// The parsed form: one slot per byte value. An absent field and an empty one read the same.
class FieldRecord {
 public:
  std::string field(char letter) const { return slots_[static_cast<unsigned char>(letter)]; }
  const std::string& operator[](char letter) const {
    return slots_[static_cast<unsigned char>(letter)];
  }
  void set(unsigned char letter, std::string value) { slots_[letter] = std::move(value); }

 private:
  std::array<std::string, 256> slots_;
};

// Reads every field in order; the last occurrence of a letter wins, text before the first "|"
// is a field too (its first byte is its letter), and empty fields ("||") disappear.
FieldRecord parseFieldRecord(std::string_view text);

// Writes fields in the order the caller gives them: "|", the letter, the value; nothing between
// fields and nothing at the end.
class FieldWriter {
 public:
  FieldWriter& add(char letter, std::string_view value) {
    text_ += '|';
    text_ += letter;
    text_ += value;
    return *this;
  }
  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }

 private:
  std::string text_;
};

// Replaces every "|" with ":" so that a value cannot break the record it is written into.
std::string withoutFieldSeparators(std::string value);

}  // namespace pulsewright::core
