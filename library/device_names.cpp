/*
 * Makes file and folder names that a player's file system accepts. One decoder steps through the
 * UTF-8 bytes, and validation, counting, cutting and replacement build on it. A name is cleaned,
 * trimmed, checked against the reserved names and shortened last. Copy and folder names start from
 * that result and apply the limit again, because a prefix or suffix takes up room.
 */
#include "library/device_names.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace pulsewright::library {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, value = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  // Tested before the loop, so a sequence cut off by the end of the text is refused without
  // reading past it. Callers must pass i below text.size().
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3Fu);
  }
  // The minimum refuses characters spelled with more bytes than they need: C0 AF decodes to 0x2F,
  // below 0x80. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and passes. Surrogate values are not characters
  // on their own.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

bool isForbidden(unsigned char c) {
  static constexpr std::string_view kForbidden = "<>:\"/\\|?*";
  return c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Compares the part before the first dot, without blanks at its end and in capitals, so
// "con.tar.gz" and "nul .txt" both count. COM and LPT need exactly one digit from 1 to 9: "COM10"
// does not match.
bool isReservedDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view reserved : kPlain) {
    if (stem == reserved) return true;
  }
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Cuts text to at most `units` UTF-16 units and `bytes` bytes, never inside a character.
std::string cutToUnits(std::string_view text, std::size_t units, std::size_t bytes) {
  std::string kept;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = std::max<std::size_t>(utf8SequenceLength(text, i), 1);
    // A four-byte sequence becomes a surrogate pair in UTF-16, hence two units.
    const std::size_t cost = length == 4 ? 2 : 1;
    if (used + cost > units || kept.size() + length > bytes) break;
    kept.append(text.substr(i, length));
    used += cost;
    i += length;
  }
  return kept;
}

void trimTrailingDotsAndBlanks(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// Keeps the extension (up to 16 bytes after the last dot) and shortens the part before it, so
// that the name takes at most `limit` UTF-16 units (FAT, exFAT) and `limit` bytes (ext4 and the
// other Linux file systems count bytes).
std::string limitLength(const std::string& name, std::size_t limit = kMaxDeviceNameUnits) {
  if (utf16Units(name) <= limit && name.size() <= limit) return name;
  const std::size_t dot = name.rfind('.');
  // The size tested includes the dot, so ".flac" counts as 5. A dot at position 0 starts no
  // extension.
  const bool hasExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  // For 300 letters and ".mp3" the stem gets 255 - 4 = 251, which makes 255 with the extension.
  std::string stem =
      cutToUnits(hasExtension ? std::string_view(name).substr(0, dot) : std::string_view(name),
                 limit - utf16Units(extension), limit - extension.size());
  trimTrailingDotsAndBlanks(stem);
  return stem + extension;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t utf16Units(std::string_view name) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = utf8SequenceLength(name, i);
    units += length == 4 ? 2 : 1;
    i += std::max<std::size_t>(length, 1);
  }
  return units;
}

std::string deviceSafeName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = utf8SequenceLength(name, i);
    if (length == 0) {
      safe += '_';
      ++i;
      continue;
    }
    if (length == 1 && isForbidden(static_cast<unsigned char>(name[i]))) {
      safe += '_';
    } else {
      safe.append(name.substr(i, length));
    }
    i += length;
  }
  // Trimming precedes the reserved check, so "CON." is caught as "CON". The "_" is added before
  // the shortening, which then counts it.
  trimTrailingDotsAndBlanks(safe);
  if (safe.empty()) return "_";
  if (isReservedDeviceName(safe)) safe.insert(0, "_");
  return limitLength(safe);
}

// Counts the digits, then skips the whole run of separators: in "03 - Run.mp3" digits is 2 and
// rest is 5, leaving "Run.mp3". When the last dot lies before rest the number stays, so "01.
// Intro" is returned whole.
std::string withoutTrackNumber(std::string_view name) {
  std::size_t digits = 0;
  while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
  if (digits == 0 || digits > 3 || digits == name.size()) return std::string(name);
  const auto isSeparator = [&](char c) {
    return c == '_' || c == '-' || c == '.' || (c == ' ' && digits >= 2);
  };
  if (!isSeparator(name[digits])) return std::string(name);
  std::size_t rest = digits;
  while (rest < name.size() &&
         (name[rest] == ' ' || name[rest] == '_' || name[rest] == '-' || name[rest] == '.')) {
    ++rest;
  }
  const std::string_view remainder = name.substr(rest);
  // "01.mp3" or "01 - .mp3": the number is all the name there is besides its extension.
  const std::size_t extensionDot = name.rfind('.');
  if (remainder.empty() || (extensionDot != std::string_view::npos && extensionDot < rest) ||
      remainder.front() == '.') {
    return std::string(name);
  }
  return std::string(remainder);
}

std::string deviceCopyName(int number, std::string_view sourceName) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%.3d_", number);
  // The limit applies again because the prefix adds bytes. The prefix also keeps "03 CON.mp3" from
  // ending up as a reserved name: number 1 gives "001_CON.mp3".
  return limitLength(prefix + withoutTrackNumber(deviceSafeName(sourceName)));
}

std::string playlistFolderName(std::string_view playlistName, std::string_view suffix) {
  std::string trimmed(playlistName);
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(0, 1);
  std::string safe = trimmed.empty() ? std::string("Playlist") : deviceSafeName(trimmed);
  // The playlist file inside is named after the folder: both must fit.
  const std::size_t room = kMaxDeviceNameUnits - kPlaylistFileExtension.size() - suffix.size();
  // With the suffix " (2)" room is 255 - 5 - 4 = 246. Only the safe name is cut, so the suffix
  // that tells folders apart stays whole.
  if (utf16Units(safe) > room || safe.size() > room) {
    safe = cutToUnits(safe, room, room);
    trimTrailingDotsAndBlanks(safe);
    if (safe.empty()) safe = "_";
  }
  return safe + std::string(suffix);
}

}  // namespace pulsewright::library
