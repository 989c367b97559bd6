/*
 * Prepares four tag values, joins them and hashes the result to hexadecimal text. hasTagIdentity
 * prepares the same four fields as trackIdentity, so a change to the fields of one must be made in
 * the other.
 */
#include "core/track_identity.h"

#include "core/c_format.h"
#include "core/field_record.h"
#include "platform/md5.h"

namespace pulsewright::core {

std::string prepareTagValue(std::string_view value) {
  std::string doubled;
  doubled.reserve(value.size());
  for (char c : value) {
    doubled += c;
    if (c == '\'') doubled += '\'';
  }
  return trimCSpace(doubled);
}

std::string trackIdentity(std::string_view tagRecord) {
  const FieldRecord tags = parseFieldRecord(tagRecord);
  return md5Hex(prepareTagValue(tags['a']) + prepareTagValue(tags['t']) +
                prepareTagValue(tags['A']) + prepareTagValue(tags['y']));
}

bool hasTagIdentity(std::string_view tagRecord) {
  const FieldRecord tags = parseFieldRecord(tagRecord);
  for (char letter : {'a', 't', 'A', 'y'}) {
    // A value of white space only is trimmed to nothing and does not count.
    if (!prepareTagValue(tags[letter]).empty()) return true;
  }
  return false;
}

std::string md5Hex(std::string_view bytes) {
  const auto digest = platform::md5Digest(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  // Unsigned, so both halves index kHex from 0 to 15: 0xA7 gives 10 and 7, written as "a7".
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

}  // namespace pulsewright::core
