/*
 * Checks that the lengths declared inside an ASF header stay within the objects that hold them.
 * Both public overloads wrap their source in a ReadNext callback and hand it to headerFits, which
 * loads the whole header into memory. From there objectsFit walks the objects and objectFits picks
 * the check for each GUID, coming back to objectsFit for the objects nested in a header extension.
 * Each level works on a Reader limited to its own object's bytes, so a length too large for its
 * object fails there even when the header has more bytes after it.
 */
#include "scan/asf_header_check.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

#include "platform/utf8_path.h"

namespace pulsewright::scan {
namespace {

using Guid = std::array<unsigned char, 16>;

constexpr Guid kHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                            0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                   0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

constexpr std::uint64_t kObjectHeader = 24;              // GUID and 64-bit size
// A header declaring more than this is reported as not fitting, before any buffer is allocated for
// it.
constexpr std::uint64_t kMostHeaderBytes = 64ull << 20;  // read into memory to check

// Little-endian reads inside a byte range; each fails (false) rather than read past its end.
class Reader {
 public:
  // An empty range: any read of one byte or more fails in has() before the null bytes_ is touched.
  Reader() = default;
  // Keeps a pointer, not a copy, so the vector must outlive the reader and everything part() makes
  // from it. Needs from <= to <= bytes.size().
  Reader(const std::vector<unsigned char>& bytes, std::uint64_t from, std::uint64_t to)
      : bytes_(&bytes),
        at_(from),
        end_(to) {}
  // Compares with what is left instead of adding to at_, so a huge 64-bit count cannot wrap round.
  // at_ never passes end_, which keeps the subtraction from going below zero.
  bool has(std::uint64_t count) const { return count <= end_ - at_; }
  bool skip(std::uint64_t count) {
    if (!has(count)) return false;
    at_ += count;
    return true;
  }
  bool number(int size, std::uint64_t& value) {
    if (!has(static_cast<std::uint64_t>(size))) return false;
    value = 0;
    // Starts at the last byte, the most significant: 34 12 in the file gives 0x1234.
    for (int i = size - 1; i >= 0; --i)
      value = (value << 8) | (*bytes_)[at_ + static_cast<std::uint64_t>(i)];
    at_ += static_cast<std::uint64_t>(size);
    return true;
  }
  bool guid(Guid& id) {
    if (!has(16)) return false;
    std::memcpy(id.data(), bytes_->data() + at_, 16);
    at_ += 16;
    return true;
  }
  // The next `count` bytes as a reader of their own; this one moves past them.
  bool part(std::uint64_t count, Reader& out) {
    if (!has(count)) return false;
    out = Reader(*bytes_, at_, at_ + count);
    at_ += count;
    return true;
  }
  bool atEnd() const { return at_ == end_; }

 private:
  const std::vector<unsigned char>* bytes_ = nullptr;
  std::uint64_t at_ = 0;
  std::uint64_t end_ = 0;
};

// The five lengths stand together ahead of the texts, so only their sum matters: 4, 0, 0, 0 and 2
// need 6 bytes after the ten of the lengths. Bytes left over are accepted.
bool contentDescriptionFits(Reader body) {
  std::uint64_t total = 0;
  for (int i = 0; i < 5; ++i) {
    std::uint64_t length = 0;
    if (!body.number(2, length)) return false;
    total += length;
  }
  return body.has(total);
}

bool extendedContentDescriptionFits(Reader body) {
  std::uint64_t count = 0;
  if (!body.number(2, count)) return false;
  // Even an attribute with empty name and value takes 6 bytes, so a count of 65,535 in a short
  // body fails as soon as the bytes run out.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t nameLength = 0, type = 0, valueLength = 0;
    if (!body.number(2, nameLength) || !body.skip(nameLength) || !body.number(2, type) ||
        !body.number(2, valueLength) || !body.skip(valueLength)) {
      return false;
    }
  }
  return true;
}

bool metadataFits(Reader body) {
  std::uint64_t count = 0;
  if (!body.number(2, count)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t language = 0, stream = 0, nameLength = 0, type = 0, dataLength = 0;
    // All five fixed fields, 12 bytes, come before the name and the data, so both lengths are read
    // before either is skipped.
    if (!body.number(2, language) || !body.number(2, stream) || !body.number(2, nameLength) ||
        !body.number(2, type) || !body.number(4, dataLength) || !body.skip(nameLength) ||
        !body.skip(dataLength)) {
      return false;
    }
  }
  return true;
}

// Walks the objects that fill `objects`: each must fit, and so must what the tag objects hold.
bool objectsFit(Reader objects);

bool objectFits(const Guid& id, Reader body) {
  if (id == kContentDescription) return contentDescriptionFits(body);
  if (id == kExtendedContentDescription) return extendedContentDescriptionFits(body);
  if (id == kMetadata || id == kMetadataLibrary) return metadataFits(body);
  if (id == kHeaderExtension) {
    std::uint64_t reserved = 0, dataSize = 0;
    Reader nested;
    return body.skip(16) && body.number(2, reserved) && body.number(4, dataSize) &&
           body.part(dataSize, nested) && objectsFit(nested);
  }
  // Objects of other kinds have only their own size checked, by objectsFit.
  return true;
}

bool objectsFit(Reader objects) {
  // Fewer than 24 bytes at the end cannot hold another object and are let pass.
  while (objects.has(kObjectHeader)) {
    Guid id{};
    std::uint64_t size = 0;
    Reader body;
    // The order matters: a size below 24 must be turned down before the subtraction, which would
    // wrap to a huge number. A size of 34 leaves a body of 10 bytes.
    if (!objects.guid(id) || !objects.number(8, size) || size < kObjectHeader ||
        !objects.part(size - kObjectHeader, body) || !objectFits(id, body)) {
      return false;
    }
  }
  return true;
}

// Reads up to count bytes from where the last read ended; gives how many it read.
using ReadNext = std::function<std::size_t(unsigned char* into, std::size_t count)>;

bool headerFits(const ReadNext& read) {
  std::vector<unsigned char> head(30);
  if (read(head.data(), 30) != 30 || std::memcmp(head.data(), kHeader.data(), 16) != 0)
    return true;  // not ASF
  std::uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | head[16 + static_cast<std::size_t>(i)];
  // At least 30 is needed for the copy of head and for size - 30 below.
  if (size < 30 || size > kMostHeaderBytes) return false;
  std::vector<unsigned char> header(size);
  std::memcpy(header.data(), head.data(), 30);
  if (read(header.data() + 30, size - 30) != size - 30)
    return false;  // the header runs past the file
  // The objects start after the 30 bytes already read.
  return objectsFit(Reader(header, 30, size));
}

}  // namespace

bool asfTagObjectsFit(const std::string& path) {
  // If the file cannot be opened, the first read gives 0 bytes and the answer is true, as for a
  // file that is not ASF.
  std::ifstream in(platform::utf8Path(path), std::ios::binary);
  return headerFits([&in](unsigned char* into, std::size_t count) {
    in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in.gcount());
  });
}

bool asfTagObjectsFit(TagLib::IOStream& stream) {
  // The caller may have left the stream anywhere, and headerFits expects its first read to start
  // at the file's first byte.
  stream.seek(0);
  return headerFits([&stream](unsigned char* into, std::size_t count) -> std::size_t {
    const TagLib::ByteVector block = stream.readBlock(static_cast<unsigned long>(count));
    std::memcpy(into, block.data(), block.size());
    return block.size();
  });
}

}  // namespace pulsewright::scan
