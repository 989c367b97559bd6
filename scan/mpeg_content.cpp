#include "scan/mpeg_content.h"

#include <algorithm>
#include <cstring>
#include <optional>

// Before the MPEG header, which uses its macros.
#include <taglib/taglib.h>

#include <taglib/mpegheader.h>
#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

#include "platform/file_system.h"
#include "scan/leading_id3v2.h"
#include "scan/read_only_tag_stream.h"

namespace pulsewright::scan {
namespace {

constexpr long kId3v1Bytes = 128;
// An ID3v1 tag alone is read after at most this much zero padding (the last bytes of a cut-off
// file); a longer run of zeros without a leading tag is no track.
constexpr long kMostPaddingBeforeId3v1 = 64 * 1024;
constexpr int kFramesInARun = 3;
constexpr unsigned long kChunkBytes = 64 * 1024;

// A file that TagLib's MPEG frame header can be read from, and nothing else: TagLib's headers
// check what an MPEG frame is, so the run of frames is judged as TagLib itself would judge it.
class RawFile final : public TagLib::File {
 public:
  explicit RawFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

bool sameStream(const TagLib::MPEG::Header& a, const TagLib::MPEG::Header& b) {
  return a.version() == b.version() && a.layer() == b.layer() && a.sampleRate() == b.sampleRate();
}

// Whether a run of frames begins at `at`: kFramesInARun consecutive ones, or fewer ending exactly
// where the audio ends.
bool runOfFramesAt(RawFile& file, long at, long audioEnd) {
  const TagLib::MPEG::Header first(&file, at, false);
  if (!first.isValid() || first.frameLength() <= 0) return false;
  long next = at + first.frameLength();
  for (int frames = 1; frames < kFramesInARun; ++frames) {
    if (next == audioEnd) return true;
    if (next > audioEnd) return false;
    const TagLib::MPEG::Header header(&file, next, false);
    if (!header.isValid() || header.frameLength() <= 0 || !sameStream(first, header)) return false;
    next += header.frameLength();
  }
  return next <= audioEnd;
}

struct WindowScan {
  bool framesFound = false;
  bool allZero = true;
};

// Looks through [from, end) for the start of a run of frames, and notes whether the bytes seen
// are all zero.
WindowScan scanWindow(RawFile& file, long from, long end, long audioEnd) {
  WindowScan scan;
  for (long at = from; at < end;) {
    const unsigned long want = static_cast<unsigned long>(std::min<long>(end - at, kChunkBytes));
    file.seek(at);
    const TagLib::ByteVector block = file.readBlock(want + 1);  // one more: a sync across chunks
    if (block.isEmpty()) break;
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    const std::size_t size = std::min<std::size_t>(block.size(), want);
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] == 0) continue;
      scan.allZero = false;
      // A frame begins with eleven set bits.
      if (bytes[i] != 0xFF || i + 1 >= block.size() || (bytes[i + 1] & 0xE0) != 0xE0) continue;
      if (runOfFramesAt(file, at + static_cast<long>(i), audioEnd)) {
        scan.framesFound = true;
        return scan;
      }
    }
    at += static_cast<long>(want);
  }
  return scan;
}

bool endsWithId3v1(RawFile& file, long length) {
  if (length < kId3v1Bytes) return false;
  file.seek(length - kId3v1Bytes);
  return file.readBlock(3) == TagLib::ByteVector("TAG", 3);
}

std::string lowerExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = platform::lastFolderSeparator(path);
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

bool readAsMpeg(std::string_view path) {
  const std::string extension = lowerExtension(path);
  return extension == "mp3" || extension == "mp2" || extension == "aac";
}

MpegContent inspectMpegFile(const std::string& path) {
  ReadOnlyTagStream stream(path);
  return inspectMpegFile(stream);
}

MpegContent inspectMpegFile(TagLib::IOStream& stream) {
  if (!stream.isOpen()) return MpegContent::notAudio;
  RawFile file(&stream);
  const long length = file.length();
  const std::uint64_t tags = measureLeadingId3v2(readerOf(stream), 0).bytes;
  if (length <= 0 || tags > static_cast<std::uint64_t>(length)) {
    return tags > 0 ? MpegContent::tagsOnly : MpegContent::notAudio;
  }
  const long start = static_cast<long>(tags);
  const bool id3v1 = endsWithId3v1(file, length);
  const long audioEnd = std::max(start, length - (id3v1 ? kId3v1Bytes : 0));
  const long windowEnd = static_cast<long>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(audioEnd), tags + kMpegSyncWindow));
  const WindowScan scan = scanWindow(file, start, windowEnd, audioEnd);
  if (scan.framesFound) return MpegContent::audio;
  if (!scan.allZero) return MpegContent::notAudio;
  // Zeros after the tag, however many: the file's owner gave it those tags.
  if (start > 0) return MpegContent::tagsOnly;
  if (id3v1 && audioEnd <= kMostPaddingBeforeId3v1) return MpegContent::tagsOnly;
  return MpegContent::notAudio;
}

}  // namespace pulsewright::scan
