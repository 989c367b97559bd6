/*
 * Serves TagLib's reads from a file opened for reading only, keeping its head and tail in memory
 * after their first use. readBlock clips each read to the known length, tries fromKept, and goes
 * to the file when no kept part holds the whole range. seek and readBlock share one position;
 * readerOf turns such a stream into reads at given offsets.
 */
#include "scan/read_only_tag_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/utf8_path.h"

namespace pulsewright::scan {

ReadOnlyTagStream::ReadOnlyTagStream(const std::string& path)
    : name_(platform::utf8Path(path)),
      file_(path) {
  // TagLib counts in long: a file past that reads as ending there.
  length_ = static_cast<long>(std::min<std::uint64_t>(file_.size(), LONG_MAX));
}

bool ReadOnlyTagStream::fromKept(std::uint64_t at, std::size_t count, char* into) {
  const auto size = static_cast<std::uint64_t>(length_);
  if (at + count <= kHeadBytes) {
    if (!headRead_) {
      head_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)));
      // Cut to what was really read, so a short read leaves no zero padding to be served as file
      // content.
      head_.resize(file_.readAt(0, head_.data(), head_.size()));
      headRead_ = true;
    }
    if (at + count > head_.size()) return false;
    std::memcpy(into, head_.data() + at, count);
    return true;
  }
  if (size > kHeadBytes && at >= size - std::min<std::uint64_t>(size, kTailBytes)) {
    if (!tailRead_) {
      // The tail starts no earlier than the head ends: a size of 70000 keeps min(4464, 8192) =
      // 4464 bytes from 65536 on. The outer test already admits offsets from 61808, so a range
      // starting below 65536 is refused further down and read from the file.
      tailStart_ = size - std::min<std::uint64_t>(size - kHeadBytes, kTailBytes);
      tail_.resize(static_cast<std::size_t>(size - tailStart_));
      tail_.resize(file_.readAt(tailStart_, tail_.data(), tail_.size()));
      tailRead_ = true;
    }
    if (at < tailStart_ || at + count > tailStart_ + tail_.size()) return false;
    std::memcpy(into, tail_.data() + (at - tailStart_), count);
    return true;
  }
  return false;
}

TagLib::ByteVector ReadOnlyTagStream::readBlock(unsigned long length) {
  if (!isOpen() || length == 0 || position_ >= length_) return {};
  const auto at = static_cast<std::uint64_t>(position_);
  const auto count = static_cast<std::size_t>(
      std::min<std::uint64_t>(length, static_cast<std::uint64_t>(length_) - at));
  TagLib::ByteVector block(static_cast<unsigned int>(count), '\0');
  std::size_t got = count;
  if (!fromKept(at, count, block.data())) got = file_.readAt(at, block.data(), count);
  block.resize(static_cast<unsigned int>(got));
  // Advances by the bytes obtained, not those asked for.
  position_ += static_cast<long>(got);
  return block;
}

void ReadOnlyTagStream::seek(long offset, Position position) {
  long base = 0;
  if (position == Current) base = position_;
  if (position == End) base = length_;
  // As a file's seek: a place before the start is refused and the position stays.
  if (offset < 0 && base < -offset) return;
  position_ = base + offset;
}

ReadAt readerOf(TagLib::IOStream& stream) {
  // Holds the stream by reference, so the stream must outlive the returned function.
  return [&stream](std::uint64_t at, unsigned char* into, std::size_t count) -> std::size_t {
    if (!stream.isOpen() || at > static_cast<std::uint64_t>(stream.length())) return 0;
    stream.seek(static_cast<long>(at));
    const TagLib::ByteVector block = stream.readBlock(static_cast<unsigned long>(count));
    if (block.isEmpty()) return 0;  // an empty block may have no data at all to copy from
    std::memcpy(into, block.data(), block.size());
    return block.size();
  };
}

}  // namespace pulsewright::scan
