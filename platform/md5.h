#pragma once
// MD5 from the system's cryptography (OpenSSL on Linux, CNG on Windows): track identities are MD5
// digests, so every system must compute the same bytes.

#include <array>
#include <string_view>

namespace pulsewright::platform {

std::array<unsigned char, 16> md5Digest(std::string_view bytes);

}  // namespace pulsewright::platform
