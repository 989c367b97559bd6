/*
 * Fills the span from the system generator in pieces, because the call takes its length as a
 * 32-bit ULONG.
 */
#include "platform/random_bytes.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace pulsewright::platform {

void fillRandomBytes(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A span of 5 GiB takes two rounds: 4294967295 bytes, then the remaining 1073741825.
    const auto count = static_cast<ULONG>(
        std::min<std::size_t>(bytes.size() - filled, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, bytes.data() + filled, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("cannot read the system's random source");
    filled += count;
  }
}

}  // namespace pulsewright::platform
