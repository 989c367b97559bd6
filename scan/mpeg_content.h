#pragma once
// What a file that TagLib reads as MPEG audio holds, judged from its first megabytes before TagLib
// parses it. TagLib looks for the first MPEG frame (and, before that, for an ID3v2 tag) byte by
// byte through the whole file: a zero-filled file, as a preallocated partial download leaves it,
// costs it about three minutes per gigabyte, and nothing can stop it meanwhile. So the tag readers
// decide here, in a bounded read, whether the file is audio, and let TagLib read only the tags
// (without its search for the stream's properties).
//
// Thread-safe: reads the file through its own stream, or the caller's.

#include <cstdint>
#include <string>
#include <string_view>

namespace TagLib {
class IOStream;
}

namespace pulsewright::scan {

// How far past the leading ID3v2 tags the first MPEG frame is looked for. Real files have it
// right after the tags, or after a few kilobytes of junk.
inline constexpr std::uint64_t kMpegSyncWindow = 2 * 1024 * 1024;

enum class MpegContent {
  audio,     // a run of MPEG audio frames begins within the window
  tagsOnly,  // ID3 tags and zero padding, no frames: the tags of a cut-off or unfinished file
  notAudio,  // anything else (zeros without a tag, text, random bytes, a file that cannot be read)
};

// Whether TagLib reads a file of this name as MPEG audio (it decides by the name's extension).
bool readAsMpeg(std::string_view path);

// Looks at most kMpegSyncWindow bytes past the leading ID3v2 tags (scan/leading_id3v2.h). A run
// of consecutive frames of one version, layer and sample rate (three, or fewer that end exactly
// at the end of the audio) is audio. Without one: the leading ID3v2 tags followed by nothing but
// zeros within the window (an ID3v1 tag at the end allowed) are tagsOnly, and so is an ID3v1 tag
// after at most 64 KiB of zeros; anything else is notAudio.
MpegContent inspectMpegFile(const std::string& path);
// The same, read through a stream the caller has open (its position is left anywhere).
MpegContent inspectMpegFile(TagLib::IOStream& stream);

}  // namespace pulsewright::scan
