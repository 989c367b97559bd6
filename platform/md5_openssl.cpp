/*
 * Hashes the whole input in one pass through an OpenSSL digest context; a failed step throws, so a
 * caller gets all 16 bytes or none.
 */
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "platform/md5.h"

namespace pulsewright::platform {

std::array<unsigned char, 16> md5Digest(std::string_view bytes) {
  struct Free {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context(EVP_MD_CTX_new());
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  // The checks run left to right, so a null context never reaches OpenSSL.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("MD5 digest failed");
  }
  return digest;
}

}  // namespace pulsewright::platform
