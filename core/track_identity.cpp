/*
 * Turns a tag record into the digest that stands for a track, or tells that there is nothing to
 * digest. Both questions pass the same four fields through prepareTagValue, so they agree on what
 * counts as empty. A failing OpenSSL call throws, so no partial digest is returned.
 */
#include "core/track_identity.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "core/c_format.h"
#include "core/field_record.h"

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
  // The order a, t, A, y is part of the identity. With no separator, artist "ab" and title "c"
  // give the same digest as "a" and "bc".
  return md5Hex(prepareTagValue(tags['a']) + prepareTagValue(tags['t']) +
                prepareTagValue(tags['A']) + prepareTagValue(tags['y']));
}

bool hasTagIdentity(std::string_view tagRecord) {
  const FieldRecord tags = parseFieldRecord(tagRecord);
  for (char letter : {'a', 't', 'A', 'y'}) {
    if (!prepareTagValue(tags[letter]).empty()) return true;
  }
  return false;
}

std::string md5Hex(std::string_view bytes) {
  struct Free {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0x3F becomes "3f".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace pulsewright::core
