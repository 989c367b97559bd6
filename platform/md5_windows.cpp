/*
 * Computes the digest through CNG in a fixed order: open the provider, create a hash on it, feed
 * the bytes, finish into the array. A failing step throws.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <memory>
#include <stdexcept>

#include "platform/md5.h"

namespace pulsewright::platform {
namespace {

struct ProviderCloser {
  void operator()(void* provider) const noexcept { BCryptCloseAlgorithmProvider(provider, 0); }
};
struct HashCloser {
  void operator()(void* hash) const noexcept { BCryptDestroyHash(hash); }
};

}  // namespace

std::array<unsigned char, 16> md5Digest(std::string_view bytes) {
  BCRYPT_ALG_HANDLE rawProvider = nullptr;
  if (BCryptOpenAlgorithmProvider(&rawProvider, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0)
    throw std::runtime_error("MD5 digest failed");
  // Declared before the hash so that it is destroyed after it: the hash goes first, then the
  // provider it was made from.
  std::unique_ptr<void, ProviderCloser> provider(rawProvider);
  BCRYPT_HASH_HANDLE rawHash = nullptr;
  // With no object buffer given, CNG allocates the hash's memory itself and frees it in
  // BCryptDestroyHash.
  if (BCryptCreateHash(provider.get(), &rawHash, nullptr, 0, nullptr, 0, 0) < 0)
    throw std::runtime_error("MD5 digest failed");
  std::unique_ptr<void, HashCloser> hash(rawHash);
  std::array<unsigned char, 16> digest{};
  if (BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                     static_cast<ULONG>(bytes.size()), 0) < 0 ||
      BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0) < 0)
    throw std::runtime_error("MD5 digest failed");
  return digest;
}

}  // namespace pulsewright::platform
