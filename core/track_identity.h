#pragma once
// A track's identity: the MD5 digest, as 32 lower-case hexadecimal digits, of its prepared
// artist, title, album and year joined with nothing between them. Identities already stored in a
// library only match identities computed exactly this way, so every caller uses these functions.

#include <string>
#include <string_view>

namespace pulsewright::core {

// Doubles every "'" and then trims white space from both ends. The doubling is part of the
// identity: an apostrophe enters the digest twice.
std::string prepareTagValue(std::string_view value);

// The identity of a tag record read with the album ("|a|t|y|g|A"); empty tag text gives the
// digest of empty text.
std::string trackIdentity(std::string_view tagRecord);

// False when the prepared artist, title, album and year of the tag record are all empty (a file
// whose tags cannot be read, or that has none and no usable file name). Such records all share
// one digest, the digest of empty text, which therefore names no track: those tracks are kept
// and found by their exact path instead.
bool hasTagIdentity(std::string_view tagRecord);

// The standard MD5 digest of bytes, written as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view bytes);

}  // namespace pulsewright::core
