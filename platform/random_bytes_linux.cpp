/*
 * Repeats getrandom until the span is full, since one call may return fewer bytes than asked.
 */
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace pulsewright::platform {

void fillRandomBytes(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal came before any byte was copied, so the same request is made again.
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read the kernel's random source");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace pulsewright::platform
