/*
 * Opens a WAVE file and delivers its samples as mono floats, block by block, so memory use does
 * not grow with the file's length. Opening checks the RIFF header, walks the chunks for the format
 * and the sample range, and proves that one frame can be read before a stream is handed out. Each
 * later read takes raw frames into the stream's own buffer, decodes every channel and averages
 * them. Stream position and failure flag carry over between reads, and only a rewind resets them.
 */
#include "tempo/wav_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace pulsewright::tempo {
namespace {

using tempo_api::AnalysisError;

using FilePtr = WavStream::FilePtr;
using Format = WavFormat;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint32_t kSizeUnknown = 0xFFFFFFFFu;  // written by some streaming writers
constexpr int kMaxChannels = 64;
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Frames fetched per fread. At the widest format accepted, 64 channels of 8 bytes, the buffer is
// 16384 x 512 bytes = 8 MiB.
constexpr std::size_t kBlockFrames = 16384;

// The stream stays empty here, which is how callers tell failure from success.
WavOpenResult failure(AnalysisError error, std::string message) {
  WavOpenResult result;
  result.error = error;
  result.message = std::move(message);
  return result;
}

// Parses the body of a "fmt " chunk; returns an empty message when the format is usable.
std::string parseFormat(const unsigned char* body, std::size_t size, Format& format) {
  if (size < 16) return "fmt chunk too short";
  std::uint16_t tag = le16(body);
  format.channels = le16(body + 2);
  // Capped before the cast, so a huge rate cannot turn negative; the range check below then
  // rejects it.
  format.sampleRate = static_cast<int>(std::min<std::uint32_t>(le32(body + 4), 0x7FFFFFFF));
  format.blockAlign = le16(body + 12);
  int bits = le16(body + 14);
  if (tag == kFormatExtensible) {
    if (size < 26) return "extensible fmt chunk too short";
    tag = le16(body + 24);  // the first two bytes of the sub-format GUID hold the format tag
  }
  if (tag != kFormatPcm && tag != kFormatFloat) return "not PCM or float";
  format.isFloat = tag == kFormatFloat;
  if (format.channels < 1 || format.channels > kMaxChannels) return "bad channel count";
  if (format.sampleRate < kMinSampleRate || format.sampleRate > kMaxSampleRate) return "bad rate";
  if (format.blockAlign <= 0 || format.blockAlign % format.channels != 0) return "bad block align";
  // The container size comes from the block, not from the bit depth: 24-bit stereo with a block of
  // 8 gives 4 bytes per sample, with a block of 6 it gives 3.
  format.bytesPerSample = format.blockAlign / format.channels;
  if (format.isFloat) {
    if (format.bytesPerSample != 4 && format.bytesPerSample != 8) return "bad float size";
  } else if (format.bytesPerSample < 1 || format.bytesPerSample > 4) {
    return "bad sample size";
  }
  if (bits <= 0 || bits > format.bytesPerSample * 8) return "bad bits per sample";
  return {};
}

// One sample of one channel as a float in [-1, 1]. Integer samples are left-aligned in their
// container, so reading the whole container scales every valid bit depth alike.
float decodeSample(const unsigned char* p, const Format& format) {
  switch (format.bytesPerSample) {
    // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -1.0 and 255 becomes about
    // 0.992.
    case 1: return (static_cast<float>(p[0]) - 128.0f) * (1.0f / 128.0f);
    case 2: return static_cast<float>(static_cast<std::int16_t>(le16(p))) * (1.0f / 32768.0f);
    case 3: {
      // The three bytes fill the upper end of a 32-bit word, so their sign bit lands on bit 31 and
      // needs no separate extension: 00 00 80 becomes 0x80000000, that is -1.0.
      std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                 (static_cast<std::uint32_t>(p[1]) << 16) |
                                                 (static_cast<std::uint32_t>(p[2]) << 24));
      return static_cast<float>(v) * (1.0f / 2147483648.0f);
    }
    case 4:
      if (format.isFloat) {
        float f;
        std::uint32_t bits = le32(p);
        std::memcpy(&f, &bits, sizeof f);
        // A NaN or infinity would spoil the whole channel sum in convertFrames, so it counts as
        // silence.
        return std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
      }
      return static_cast<float>(static_cast<std::int32_t>(le32(p))) * (1.0f / 2147483648.0f);
    case 8: {
      std::uint64_t bits = le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return std::isfinite(d) ? static_cast<float>(std::clamp(d, -1.0, 1.0)) : 0.0f;
    }
    default: return 0.0f;
  }
}

// Converts whole frames to mono floats into out.
void convertFrames(const unsigned char* bytes, std::size_t frames, const Format& format,
                   float* out) {
  if (format.channels == 1 && format.bytesPerSample == 2 && !format.isFloat) {
    for (std::size_t i = 0; i < frames; ++i) {  // the work file's format: keep it fast
      out[i] =
          static_cast<float>(static_cast<std::int16_t>(le16(bytes + 2 * i))) * (1.0f / 32768.0f);
    }
    return;
  }
  // Dividing by the channel count keeps the mix within [-1, 1]: 0.5 and -0.1 in stereo give 0.2.
  const float scale = 1.0f / static_cast<float>(format.channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const unsigned char* frame = bytes + i * static_cast<std::size_t>(format.blockAlign);
    float sum = 0.0f;
    for (int c = 0; c < format.channels; ++c) {
      sum += decodeSample(frame + c * format.bytesPerSample, format);
    }
    out[i] = sum * scale;
  }
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// What the chunks of a WAVE file say: its format, and where its samples are.
struct WavChunks {
  Format format;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataSize = 0;
};

// The failure when the file does not start with a RIFF/WAVE header; none when it does.
std::optional<WavOpenResult> riffHeaderFailure(std::FILE* file, std::uint64_t fileSize) {
  std::array<unsigned char, 12> riff{};
  if (std::fread(riff.data(), 1, riff.size(), file) != riff.size()) {
    // A file of 4 to 11 bytes is reported as truncated; a shorter one, even an empty one, as not
    // WAV.
    return failure(
        fileSize >= 4 && fileSize < 12 ? AnalysisError::truncated : AnalysisError::notWav,
        "no RIFF header");
  }
  if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return failure(AnalysisError::notWav, "not a RIFF/WAVE file");
  }
  return std::nullopt;
}

// Walks the chunks after the header until both "fmt " and "data" are known (fmt normally comes
// first) into chunks; the failure when either is missing or cut short.
std::optional<WavOpenResult> readChunks(std::FILE* file, std::uint64_t fileSize,
                                        WavChunks& chunks) {
  bool haveFormat = false;
  bool haveData = false;
  std::uint64_t offset = 12;
  // Every pass moves offset on by at least the 8 header bytes, so even a run of zero-sized chunks
  // ends at the latest when a header can no longer be read.
  while (!(haveFormat && haveData)) {
    std::array<unsigned char, 8> header{};
    if (!seekTo(file, offset) ||
        std::fread(header.data(), 1, header.size(), file) != header.size()) {
      break;
    }
    const std::uint32_t size = le32(header.data() + 4);
    const std::uint64_t body = offset + 8;
    if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      std::array<unsigned char, 40> bytes{};
      // At most 40 bytes are read, more than parseFormat looks at; a longer chunk is still skipped
      // whole, because the next offset uses its declared size.
      const std::size_t want = std::min<std::size_t>(size, bytes.size());
      if (std::fread(bytes.data(), 1, want, file) != want) {
        return failure(AnalysisError::truncated, "fmt chunk cut short");
      }
      std::string problem = parseFormat(bytes.data(), want, chunks.format);
      if (!problem.empty()) return failure(AnalysisError::unsupportedFormat, problem);
      haveFormat = true;
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      chunks.dataOffset = body;
      const std::uint64_t available = fileSize > body ? fileSize - body : 0;
      // A declared size beyond the end of the file is cut to what is there: 1000 declared with 600
      // left gives 600, so a recording that was cut off can still be measured.
      chunks.dataSize = size == kSizeUnknown ? available : std::min<std::uint64_t>(size, available);
      // A declared size of 0 passes and leads to a stream with no frames; only promised data that
      // is wholly absent fails.
      if (size > 0 && chunks.dataSize == 0)
        return failure(AnalysisError::truncated, "data cut off");
      haveData = true;
      if (size == kSizeUnknown || size > available) break;  // nothing can follow it
    }
    // Chunks start on even offsets, so an odd size is followed by a pad byte: a body at 20 with
    // size 5 puts the next header at 26.
    offset = body + size + (size & 1u);
  }
  if (!haveFormat) return failure(AnalysisError::truncated, "no fmt chunk");
  if (!haveData) return failure(AnalysisError::truncated, "no data chunk");
  return std::nullopt;
}

}  // namespace

WavOpenResult openWav(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return failure(AnalysisError::cannotOpen, "cannot open " + path);
  struct stat info {};
  // Only a regular file has an st_size that can serve as the bound for the chunk sizes.
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    return failure(AnalysisError::cannotOpen, "not a regular file: " + path);
  }
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  if (auto failed = riffHeaderFailure(file.get(), fileSize)) return std::move(*failed);
  WavChunks chunks;
  if (auto failed = readChunks(file.get(), fileSize, chunks)) return std::move(*failed);
  const Format& format = chunks.format;
  const std::uint64_t dataOffset = chunks.dataOffset;
  const std::uint64_t dataSize = chunks.dataSize;

  // Rounds down, dropping a partial last frame: 10 bytes in blocks of 4 are 2 frames.
  const std::uint64_t frames = dataSize / static_cast<std::uint64_t>(format.blockAlign);
  if (dataSize > 0 && frames == 0) return failure(AnalysisError::truncated, "no whole frame");

  if (!seekTo(file.get(), dataOffset)) return failure(AnalysisError::truncated, "seek failed");
  auto stream = std::make_unique<WavStream>(std::move(file), format, dataOffset, frames);
  if (frames > 0) {
    // The first block must be there: a data chunk whose bytes cannot be read is a cut-off file.
    float first = 0.0f;
    // The trial read consumes a frame, so the rewind is needed for the caller to start at the
    // first one.
    if (stream->read({&first, 1}) != 1 || !stream->rewind()) {
      return failure(AnalysisError::truncated, "data unreadable");
    }
  }
  WavOpenResult result;
  result.stream = std::move(stream);
  return result;
}

// Expects the file to stand at dataOffset already, since the constructor does not seek; openWav
// does so just before.
WavStream::WavStream(FilePtr file, const WavFormat& format, std::uint64_t dataOffset,
                     std::uint64_t frames)
    : file_(std::move(file)),
      format_(format),
      dataOffset_(dataOffset),
      frames_(frames),
      block_(kBlockFrames * static_cast<std::size_t>(format.blockAlign)) {}

// Returns fewer samples than asked for only at the end of the data or after a short read; from
// then on it returns 0 until rewind.
std::size_t WavStream::read(std::span<float> out) {
  std::size_t given = 0;
  while (given < out.size() && position_ < frames_ && !failed_) {
    // The smallest of frames left, buffer size and room in out: 40000 samples asked of a long file
    // arrive as 16384, 16384 and 7232.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>({frames_ - position_, kBlockFrames, out.size() - given}));
    // With the frame as fread's element size, the result counts whole frames only, so a torn frame
    // is never decoded.
    const std::size_t got =
        std::fread(block_.data(), static_cast<std::size_t>(format_.blockAlign), want, file_.get());
    convertFrames(block_.data(), got, format_, out.data() + given);
    given += got;
    position_ += got;
    if (got < want) failed_ = true;  // the file shrank under us: what was read stands
  }
  return given;
}

bool WavStream::rewind() {
  position_ = 0;
  failed_ = false;
  return seekTo(file_.get(), dataOffset_);
}

}  // namespace pulsewright::tempo
