#pragma once
// Reads a RIFF/WAVE file of linear PCM (8-, 16-, 24- or 32-bit integers) or IEEE float (32 or
// 64 bits), at any sample rate and channel count, into one channel of floats in [-1, 1].
//
// Chunks other than "fmt " and "data" (LIST, fact, cue, ...) are skipped, odd-sized chunks are
// padded as RIFF requires. A data chunk that declares more bytes than the file holds (a work file
// whose writer was cut short, or one written to a pipe) is read up to the last whole frame that is
// there; when not one frame is there the file counts as truncated. A data chunk that is declared
// empty is valid and gives no samples.
//
// Any thread may call readWav; it keeps no state.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tempo/audio_source.h"
#include "tempo_api/audio_processor.h"

namespace pulsewright::tempo {

// The layout of a WAV file's samples.
struct WavFormat {
  bool isFloat = false;
  int channels = 0;
  int sampleRate = 0;
  int bytesPerSample = 0;  // container size of one sample of one channel
  int blockAlign = 0;      // bytes per frame
};

// An open WAV file read a block at a time, mixed to one channel.
class WavStream final : public AudioSource {
 public:
  struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

  WavStream(FilePtr file, const WavFormat& format, std::uint64_t dataOffset, std::uint64_t frames);

  int sampleRate() const override { return format_.sampleRate; }
  std::uint64_t expectedSamples() const override { return frames_; }
  std::size_t read(std::span<float> out) override;
  bool rewind() override;
  int channels() const { return format_.channels; }

 private:
  FilePtr file_;
  WavFormat format_;
  std::uint64_t dataOffset_;
  std::uint64_t frames_;  // whole frames in the data chunk, as far as the file holds them
  std::uint64_t position_ = 0;
  bool failed_ = false;  // a read came up short: the file shrank under us
  std::vector<unsigned char> block_;
};

struct WavOpenResult {
  std::unique_ptr<WavStream> stream;  // null on failure
  tempo_api::AnalysisError error =
      tempo_api::AnalysisError::cannotOpen;  // meaningful without a stream
  std::string message;                       // for logs and tests
};

// Opens the file and reads its header; the samples are read through the stream.
WavOpenResult openWav(const std::string& path);

}  // namespace pulsewright::tempo
