#pragma once
// Decoding a file for listening, in the decoder module: from any position on, at 44.1 kHz stereo
// 16-bit, for the page's player (pagehost/audio_route.h serves it as WAV). Reading on from where
// the last read ended goes on decoding; a read elsewhere seeks first, so a position in the middle
// of a long file costs about as much as one at its start.
//
// The module's entry points (scan/playback_decoder.h loads them):
//   extern "C" void* PulsewrightOpenPlayback(const char* source, double* seconds, DecodeLogSink);
//   extern "C" std::int64_t PulsewrightReadPlayback(void* stream, std::uint64_t start,
//                                                   std::int16_t* out, std::uint64_t frames);
//   extern "C" void PulsewrightClosePlayback(void* stream);
// Open gives null when the file cannot be decoded; read gives the frames written (fewer only at
// the end) or -1 on failure. One stream is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pulsewright::scan {

inline constexpr int kPlaybackSampleRate = 44100;
inline constexpr int kPlaybackChannelCount = 2;

inline constexpr const char* kOpenPlaybackSymbol = "PulsewrightOpenPlayback";
inline constexpr const char* kReadPlaybackSymbol = "PulsewrightReadPlayback";
inline constexpr const char* kClosePlaybackSymbol = "PulsewrightClosePlayback";

class PlaybackStream {
 public:
  // Throws std::runtime_error when the file cannot be opened or has no audio.
  explicit PlaybackStream(const std::string& source);
  ~PlaybackStream();
  PlaybackStream(const PlaybackStream&) = delete;
  PlaybackStream& operator=(const PlaybackStream&) = delete;

  double seconds() const;
  // Frames from `start` on into out (frames * 2 samples); fewer only at the end of the audio.
  std::size_t read(std::uint64_t start, std::int16_t* out, std::size_t frames);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace pulsewright::scan
