/*
 * Collects 16-bit samples in memory and writes them as a WAV file that takes its final name only
 * at the end. A caller repeats reserve, fill and commit, then calls finish once. Samples reach the
 * temporary file when reserve finds too little room or when finish flushes the rest. The header's
 * sizes depend on the frame count, so the constructor leaves zeros in its place and finish writes
 * over them before the rename.
 */
#include "scan/wav_writer.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace pulsewright::scan {
namespace {

static_assert(std::endian::native == std::endian::little,
              "samples are written in memory order, which must be little-endian");

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kBufferSamples = 128 * 1024;  // 256 KiB per write
// The RIFF size field has 32 bits and counts the 36 header bytes that follow it as well as the
// data, so the data may take 4,294,967,295 - 36 = 4,294,967,259 bytes.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

void putU32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
void putU16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

WavWriter::WavWriter(std::string finalPath, int sampleRate, int channels)
    : finalPath_(std::move(finalPath)),
      channels_(channels),
      sampleRate_(sampleRate) {
  if (channels <= 0 || sampleRate <= 0) throw std::invalid_argument("bad WAV format");
  buffer_.resize(kBufferSamples);  // before the file exists, so that a failure here leaves none
  file_.emplace(finalPath_);
  if (!*file_) throw std::runtime_error(file_->error());
  // The header is written with zero sizes now and completed by finish().
  const char zeros[kHeaderBytes] = {};
  if (!file_->append(std::string_view(zeros, sizeof zeros))) {
    const std::string why = file_->error();
    // No destructor runs for an object whose constructor throws: the file goes here (a full
    // disk would otherwise collect one per track).
    file_->remove();
    throw std::runtime_error(why);
  }
}

WavWriter::~WavWriter() {
  if (!finished_ && file_) file_->remove();
}

std::int16_t* WavWriter::reserve(std::size_t frames) {
  const std::size_t samples = frames * static_cast<std::size_t>(channels_);
  // The flush comes before the resize and sets buffered_ to 0, so the room returned then starts at
  // the front. With 130,000 of 131,072 samples taken, 1,000 stereo frames need 2,000 more and
  // force a write.
  if (buffered_ + samples > buffer_.size()) {
    flush();
    if (samples > buffer_.size()) buffer_.resize(samples);
  }
  return buffer_.data() + buffered_;
}

void WavWriter::commit(std::size_t frames) {
  const std::uint64_t total = framesWritten_ + frames;
  // Checked before either counter changes, so a refused block is not counted. In stereo the
  // largest total accepted is 1,073,741,814 frames.
  if (total * static_cast<std::uint64_t>(channels_) * 2 > kMaxDataBytes) {
    throw std::runtime_error("the decoded audio is too long for a WAV file");
  }
  buffered_ += frames * static_cast<std::size_t>(channels_);
  framesWritten_ = total;
}

void WavWriter::flush() {
  if (buffered_ == 0) return;
  const std::string_view bytes(reinterpret_cast<const char*>(buffer_.data()), buffered_ * 2);
  if (!file_->append(bytes)) throw std::runtime_error(file_->error());
  buffered_ = 0;
}

void WavWriter::finish() {
  flush();
  const auto dataBytes =
      static_cast<std::uint32_t>(framesWritten_ * static_cast<std::uint64_t>(channels_) * 2);
  const auto blockAlign = static_cast<std::uint16_t>(channels_ * 2);
  unsigned char header[kHeaderBytes];
  std::memcpy(header, "RIFF", 4);
  putU32(header + 4, static_cast<std::uint32_t>(kHeaderBytes - 8) + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  putU32(header + 16, 16);  // size of the format chunk
  putU16(header + 20, 1);   // PCM
  putU16(header + 22, static_cast<std::uint16_t>(channels_));
  putU32(header + 24, static_cast<std::uint32_t>(sampleRate_));
  putU32(header + 28, static_cast<std::uint32_t>(sampleRate_) * blockAlign);  // bytes per second
  putU16(header + 32, blockAlign);
  putU16(header + 34, 16);  // bits per sample
  std::memcpy(header + 36, "data", 4);
  putU32(header + 40, dataBytes);
  const std::string_view headerBytes(reinterpret_cast<const char*>(header), sizeof header);
  if (!file_->writeAt(headerBytes, 0) || !file_->replace(finalPath_)) {
    throw std::runtime_error(file_->error());
  }
  // Set only after the rename, so that after a throw above the destructor still removes the
  // temporary file.
  finished_ = true;
}

}  // namespace pulsewright::scan
