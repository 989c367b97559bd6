#pragma once
// The ID3v2 tags at the start of an MP3 file, measured before FFmpeg or TagLib parse them. A tag
// may hold up to 256 MiB of frames, and both libraries spend time on each frame (FFmpeg about
// 80 s on 100,000 small ones); the decoder has no use for the tag and skips it unread, and the
// tag reader leaves out a tag with more frames than any real one has.
//
// Thread-safe: reads the file through its own stream, or the caller's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pulsewright::scan {

// More frames than this in the leading tags: the tag reader does not read them. A tag of a real
// track holds tens of frames; one with every ID3v2.4 frame type, lyrics and chapters a few
// hundred.
inline constexpr std::size_t kMostId3v2Frames = 4096;

struct LeadingId3v2 {
  std::uint64_t bytes = 0;  // the leading tags' size with headers and footers; 0: none
  std::size_t frames = 0;   // frames counted in them, at most frameLimit + 1
};

// Measures the consecutive ID3v2 tags that the file begins with. Counting stops past frameLimit
// frames. A file that cannot be read, or does not begin with a tag, gives bytes 0.
LeadingId3v2 measureLeadingId3v2(const std::string& path,
                                 std::size_t frameLimit = kMostId3v2Frames);
// Reads up to count bytes at an offset of a file the caller has open; gives how many it read.
using ReadAt = std::function<std::size_t(std::uint64_t at, unsigned char* into, std::size_t count)>;
// The same, read through the caller's open file.
LeadingId3v2 measureLeadingId3v2(const ReadAt& read, std::size_t frameLimit = kMostId3v2Frames);

}  // namespace pulsewright::scan
