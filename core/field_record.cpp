/*
 * Cuts text at delimiter bytes and files each piece under its first byte.
 */
#include "core/field_record.h"

#include <algorithm>

namespace pulsewright::core {

TextSplitter::TextSplitter(std::string text, std::string_view delimiters) : text_(std::move(text)) {
  // A plain char may be negative, which would turn into an index far outside the bitset.
  for (char c : delimiters) delimiters_.set(static_cast<unsigned char>(c));
}

bool TextSplitter::nextToken(std::string& token) {
  token.clear();
  while (position_ < text_.size() && isDelimiter(text_[position_])) ++position_;
  if (position_ >= text_.size()) return false;
  const std::size_t start = position_;
  while (position_ < text_.size() && !isDelimiter(text_[position_])) ++position_;
  token.assign(text_, start, position_ - start);
  return true;
}

FieldRecord parseFieldRecord(std::string_view text) {
  FieldRecord record;
  TextSplitter splitter(std::string(text), "|");
  std::string token;
  while (splitter.nextToken(token)) {
    // Tokens are never empty, so token[0] exists. A lone letter stores an empty value: "|aX|a"
    // leaves a empty.
    record.set(static_cast<unsigned char>(token[0]), token.substr(1));
  }
  return record;
}

std::string withoutFieldSeparators(std::string value) {
  // One byte replaces another, so the length stays the same.
  std::replace(value.begin(), value.end(), '|', ':');
  return value;
}

}  // namespace pulsewright::core
