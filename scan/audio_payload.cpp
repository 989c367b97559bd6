/*
 * Checks that a copy of an MP4, Ogg, WAV or AIFF file still carries the original's audio bytes,
 * and finds where a FLAC file's metadata ends. For the comparisons, a finder walks the container's
 * structure and returns the audio as a list of offset and length pairs, without loading the audio
 * itself. compareWith runs the same finder on both files, then sameBytes reads the two lists block
 * by block as if each were one continuous stream. Audio may therefore move within the file and
 * still match. The FLAC routine compares nothing: it returns an offset or nullopt.
 */
#include "scan/audio_payload.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/utf8_path.h"
#include "scan/verified_tag_edit.h"

namespace pulsewright::scan {
namespace {

// A stretch of a file: its offset and length in bytes.
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Random access to one file whose size is taken once, on opening. A file that cannot be opened
// gets size 0, so a read of one or more bytes from it fails.
class Reader {
 public:
  explicit Reader(const std::string& path) : in_(platform::utf8Path(path), std::ios::binary) {
    in_.seekg(0, std::ios::end);
    size_ = in_ ? static_cast<std::uint64_t>(in_.tellg()) : 0;
  }
  bool ok() const { return static_cast<bool>(in_); }
  std::uint64_t size() const { return size_; }
  // Exactly count bytes at offset, or false.
  bool read(std::uint64_t offset, char* into, std::size_t count) {
    if (offset + count > size_) return false;
    // An earlier short read leaves the stream in a failed state, in which the seek and read below
    // would do nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(into, static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in_.gcount()) == count;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// The first byte is the most significant: 00 00 01 02 gives 258. Up to 8 bytes fit the result.
std::uint64_t bigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::uint64_t littleEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

const unsigned char* bytesOf(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

// The concatenated bytes of spans in a and in b are equal.
bool sameBytes(Reader& a, const std::vector<Span>& spansA, Reader& b,
               const std::vector<Span>& spansB) {
  std::uint64_t totalA = 0;
  std::uint64_t totalB = 0;
  for (const Span& s : spansA) totalA += s.length;
  for (const Span& s : spansB) totalB += s.length;
  // Equal totals let the loop below stop as soon as either list runs out: whatever is left in the
  // other can then be nothing but empty spans.
  if (totalA != totalB) return false;
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<char> blockA(kBlock);
  std::vector<char> blockB(kBlock);
  std::size_t ia = 0;
  std::size_t ib = 0;
  std::uint64_t inA = 0;  // bytes of spansA[ia] already compared
  std::uint64_t inB = 0;
  while (ia < spansA.size() && ib < spansB.size()) {
    const std::uint64_t leftA = spansA[ia].length - inA;
    const std::uint64_t leftB = spansB[ib].length - inB;
    // Each step ends at the nearest span end, so the lists may be divided differently: one span of
    // 100 bytes against spans of 40 and 60 is compared as 40, then 60. An empty span gives count 0
    // and is stepped over below without a read.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>({leftA, leftB, kBlock}));
    if (count > 0) {
      if (!a.read(spansA[ia].offset + inA, blockA.data(), count) ||
          !b.read(spansB[ib].offset + inB, blockB.data(), count) ||
          !std::equal(blockA.begin(), blockA.begin() + static_cast<std::ptrdiff_t>(count),
                      blockB.begin()))
        return false;
    }
    inA += count;
    inB += count;
    if (inA == spansA[ia].length) {
      ++ia;
      inA = 0;
    }
    if (inB == spansB[ib].length) {
      ++ib;
      inB = 0;
    }
  }
  return true;
}

using SpanFinder = std::optional<std::vector<Span>> (*)(Reader&);

// Returns empty text on a match, otherwise the reason. A finder's nullopt (layout not understood)
// and its empty list (no audio met) are both refusals; without the second test, two files with no
// audio would compare as equal.
std::string compareWith(SpanFinder find, const char* what, const std::string& original,
                        const std::string& copy) {
  Reader a(original);
  Reader b(copy);
  if (!a.ok() || !b.ok()) return "the file or its copy cannot be read";
  const std::optional<std::vector<Span>> spansA = find(a);
  const std::optional<std::vector<Span>> spansB = find(b);
  if (!spansA || spansA->empty()) return std::string("the file's ") + what + " cannot be found";
  if (!spansB || spansB->empty()) return std::string("the copy's ") + what + " cannot be found";
  if (!sameBytes(a, *spansA, b, *spansB))
    return std::string("the copy's ") + what + " differs from the file's";
  return {};
}

// Walks the top-level boxes by their sizes, without descending into them. A box of size 24 at
// offset 100 has its content at 108, 16 bytes long, and the next box starts at 124.
std::optional<std::vector<Span>> mp4MediaData(Reader& file) {
  std::vector<Span> spans;
  std::uint64_t at = 0;
  while (at + 8 <= file.size()) {
    std::array<unsigned char, 16> head{};
    if (!file.read(at, reinterpret_cast<char*>(head.data()), 8)) return std::nullopt;
    std::uint64_t size = bigEndian(head.data(), 4);
    std::uint64_t header = 8;
    // Size 1 means the real size follows the type as a 64-bit number, making the header 16 bytes;
    // size 0 means the box reaches to the end of the file.
    if (size == 1) {
      if (!file.read(at + 8, reinterpret_cast<char*>(head.data() + 8), 8)) return std::nullopt;
      size = bigEndian(head.data() + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = file.size() - at;
    }
    // The size counts the header too, so a smaller one would make the unsigned subtraction below
    // wrap round.
    if (size < header || at + size > file.size()) return std::nullopt;
    if (std::equal(head.begin() + 4, head.begin() + 8, bytesOf("mdat")))
      spans.push_back({at + header, size - header});
    at += size;
  }
  return spans;
}

// Serial number, page sequence number and checksum stay out of the spans, so a copy with
// renumbered pages still matches. Anything other than a page where one is due gives nullopt.
std::optional<std::vector<Span>> oggAudioPages(Reader& file) {
  std::vector<Span> spans;
  bool pastHeaders = false;
  std::uint64_t at = 0;
  while (at + 27 <= file.size()) {
    // Room for the fixed 27-byte header and the longest segment table, whose length is a single
    // byte.
    std::array<unsigned char, 27 + 255> head{};
    if (!file.read(at, reinterpret_cast<char*>(head.data()), 27) ||
        !std::equal(head.begin(), head.begin() + 4, bytesOf("OggS")))
      return std::nullopt;
    const unsigned segments = head[26];
    if (!file.read(at + 27, reinterpret_cast<char*>(head.data() + 27), segments))
      return std::nullopt;
    std::uint64_t body = 0;
    // The body length is the sum of the segment table: entries 255, 255 and 10 make 520 bytes.
    for (unsigned i = 0; i < segments; ++i) body += head[27 + i];
    const std::uint64_t granule = littleEndian(head.data() + 6, 8);
    // Once set, this stays set, so a later page with granule position 0 is still compared.
    pastHeaders = pastHeaders || granule != 0;
    // The granule position (its 8 bytes in the header) and the packet data of each audio page.
    if (pastHeaders) {
      spans.push_back({at + 6, 8});
      // A body running past the end of the file is not refused here; the read in sameBytes then
      // fails and the copy counts as differing.
      spans.push_back({at + 27 + segments, body});
    }
    at += 27 + segments + body;
  }
  return spans;
}

// The chunk named id of an IFF-style file: RIFF (little-endian sizes) or FORM (big-endian).
std::optional<std::vector<Span>> chunk(Reader& file, const char* container, const char* id,
                                       bool bigEndianSizes) {
  std::array<unsigned char, 12> head{};
  if (!file.read(0, reinterpret_cast<char*>(head.data()), 12) ||
      !std::equal(head.begin(), head.begin() + 4, bytesOf(container)))
    return std::nullopt;
  std::uint64_t at = 12;
  while (at + 8 <= file.size()) {
    if (!file.read(at, reinterpret_cast<char*>(head.data()), 8)) return std::nullopt;
    const std::uint64_t size =
        bigEndianSizes ? bigEndian(head.data() + 4, 4) : littleEndian(head.data() + 4, 4);
    if (std::equal(head.begin(), head.begin() + 4, bytesOf(id))) {
      // A chunk that claims more bytes than the file holds counts as not found. The first chunk
      // with the id ends the search.
      if (at + 8 + size > file.size()) return std::nullopt;
      return std::vector<Span>{{at + 8, size}};
    }
    // Chunks are padded to an even length that their size leaves out: size 5 advances by 8 + 5 + 1
    // = 14.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<std::vector<Span>> wavSamples(Reader& file) {
  return chunk(file, "RIFF", "data", false);
}
std::optional<std::vector<Span>> aiffSamples(Reader& file) {
  return chunk(file, "FORM", "SSND", true);
}

}  // namespace

std::optional<std::uint64_t> flacMetadataEnd(const std::string& path) {
  const std::optional<std::uint64_t> start = id3v2TagEnd(path);
  if (!start) return std::nullopt;
  Reader file(path);
  std::array<unsigned char, 4> head{};
  if (!file.read(*start, reinterpret_cast<char*>(head.data()), 4) ||
      !std::equal(head.begin(), head.end(), bytesOf("fLaC")))
    return std::nullopt;
  std::uint64_t at = *start + 4;
  for (;;) {
    if (!file.read(at, reinterpret_cast<char*>(head.data()), 4)) return std::nullopt;
    // The low three bytes give the block's length without its 4-byte header. With no leading tag,
    // a first block of 34 bytes moves the position from 4 to 42.
    at += 4 + bigEndian(head.data() + 1, 3);
    // A position exactly at the end of the file passes, so the returned offset may have no frames
    // after it.
    if (at > file.size()) return std::nullopt;
    if ((head[0] & 0x80) != 0) return at;  // the last metadata block
  }
}

std::string sameMp4MediaData(const std::string& original, const std::string& copy) {
  return compareWith(mp4MediaData, "media data", original, copy);
}

std::string sameOggAudioPages(const std::string& original, const std::string& copy) {
  return compareWith(oggAudioPages, "audio pages", original, copy);
}

std::string sameWavSamples(const std::string& original, const std::string& copy) {
  return compareWith(wavSamples, "samples", original, copy);
}

std::string sameAiffSamples(const std::string& original, const std::string& copy) {
  return compareWith(aiffSamples, "samples", original, copy);
}

}  // namespace pulsewright::scan
