#include "scan/leading_id3v2.h"

#include <array>
#include <fstream>

#include "platform/utf8_path.h"

namespace pulsewright::scan {
namespace {

constexpr std::size_t kHeaderBytes = 10;
// Tags one after another at the start are rare; a file of nothing but empty tag headers must not
// turn the measurement itself into the cost.
constexpr int kMostLeadingTags = 64;

using Header = std::array<unsigned char, kHeaderBytes>;

bool readHeader(const ReadAt& read, std::uint64_t at, Header& header) {
  return read(at, header.data(), kHeaderBytes) == kHeaderBytes;
}

// 28 bits in four bytes of seven; nothing when a byte has its top bit set.
bool syncSafe(const unsigned char* bytes, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if ((bytes[i] & 0x80) != 0) return false;
    value = (value << 7) | bytes[i];
  }
  return true;
}

std::uint32_t bigEndian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Counts the frames of the tag whose frames run from `from` to `end` (the tag's version is
// `major`), stopping past `limit`.
std::size_t countFrames(const ReadAt& read, std::uint64_t from, std::uint64_t end, int major,
                        std::size_t limit) {
  const std::uint64_t frameHeader = major == 2 ? 6 : 10;
  std::size_t frames = 0;
  std::uint64_t at = from;
  Header header{};
  while (at + frameHeader <= end && frames <= limit) {
    if (read(at, header.data(), frameHeader) != frameHeader || header[0] == 0) break;  // padding
    std::uint32_t size = 0;
    if (major == 2) {
      size = bigEndian(header.data() + 3, 3);
    } else if (major == 4) {
      if (!syncSafe(header.data() + 4, size)) size = bigEndian(header.data() + 4, 4);
    } else {
      size = bigEndian(header.data() + 4, 4);
    }
    ++frames;
    at += frameHeader + size;
  }
  return frames;
}

}  // namespace

LeadingId3v2 measureLeadingId3v2(const ReadAt& read, std::size_t frameLimit) {
  LeadingId3v2 measured;
  Header header{};
  for (int tag = 0; tag < kMostLeadingTags && readHeader(read, measured.bytes, header); ++tag) {
    std::uint32_t size = 0;
    const int major = header[3];
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || major < 2 || major > 4 ||
        header[4] == 0xFF || !syncSafe(header.data() + 6, size)) {
      break;
    }
    const unsigned char flags = header[5];
    const std::uint64_t start = measured.bytes;
    std::uint64_t framesFrom = start + kHeaderBytes;
    if ((flags & 0x40) != 0 && major >= 3) {  // an extended header comes before the frames
      Header extended{};
      if (readHeader(read, framesFrom, extended)) {
        std::uint32_t extendedSize = 0;
        if (major == 4 && syncSafe(extended.data(), extendedSize)) {
          framesFrom += extendedSize;
        } else if (major == 3) {
          framesFrom += 4 + bigEndian(extended.data(), 4);
        }
      }
    }
    const std::uint64_t framesEnd = start + kHeaderBytes + size;
    if (measured.frames <= frameLimit) {
      measured.frames +=
          countFrames(read, framesFrom, framesEnd, major, frameLimit - measured.frames);
    }
    const bool footer = major == 4 && (flags & 0x10) != 0;
    measured.bytes = framesEnd + (footer ? kHeaderBytes : 0);
  }
  return measured;
}

LeadingId3v2 measureLeadingId3v2(const std::string& path, std::size_t frameLimit) {
  std::ifstream in(platform::utf8Path(path), std::ios::binary);
  if (!in) return {};
  return measureLeadingId3v2(
      [&in](std::uint64_t at, unsigned char* into, std::size_t count) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in.gcount());
      },
      frameLimit);
}

}  // namespace pulsewright::scan
