#pragma once
// Bytes from the system's cryptographic random source (getrandom on Linux, the CNG system
// generator on Windows), for secrets such as the page's access token.

#include <span>

namespace pulsewright::platform {

// Fills bytes entirely. Throws std::runtime_error when the system's source cannot be read.
void fillRandomBytes(std::span<unsigned char> bytes);

}  // namespace pulsewright::platform
