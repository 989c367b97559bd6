#pragma once
// The program's side of the playback decoder (scan/playback_decode.h), which lives in the decoder
// module with FFmpeg: opens a file for listening and reads its decoded audio from any position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pulsewright::scan {

class PlaybackDecoder {
 public:
  // Null when the module is missing or the file cannot be decoded (the reason is logged).
  static std::unique_ptr<PlaybackDecoder> open(const std::string& path);
  class OpenedByOpen {  // only open() makes one
    friend class PlaybackDecoder;
    OpenedByOpen() = default;
  };
  PlaybackDecoder(OpenedByOpen, void* stream, double seconds)
      : stream_(stream),
        seconds_(seconds) {}
  ~PlaybackDecoder();
  PlaybackDecoder(const PlaybackDecoder&) = delete;
  PlaybackDecoder& operator=(const PlaybackDecoder&) = delete;

  double seconds() const { return seconds_; }
  // 44.1 kHz stereo frames from `start` on; the frames written, or -1 when decoding failed.
  std::int64_t read(std::uint64_t start, std::int16_t* out, std::size_t frames);

 private:
  void* stream_;  // the module's stream, closed by the destructor
  double seconds_;
};

}  // namespace pulsewright::scan
