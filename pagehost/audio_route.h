#pragma once
// The page's audio: GET /audio/<track id> plays a track of the library in the page's <audio>.
//
// The page host never reads the library itself: the program hands it a TrackAudio that turns a
// track id into the file's path (nothing for an id the library does not know, so no request can
// name an arbitrary file) and opens a decoder for files the browser cannot play. Those are served
// as a WAV file of the decoded audio (44.1 kHz, stereo, 16-bit) whose bytes are made on request:
// a range request decodes from the position its bytes stand for, never the whole file first.
// Files the browser plays are served as they are. Both answer HTTP range requests (one range;
// an open range gets at most kMaxAudioChunk bytes, and the browser asks for the next ones).
//
// The access rules (the page's secret) are checked by the page host before a request gets here.
// AudioRoute is used by one thread at a time (the page host's audio thread).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pulsewright::pagehost {

inline constexpr std::size_t kMaxAudioChunk = 1024 * 1024;
inline constexpr int kPlaybackRate = 44100;
inline constexpr int kPlaybackChannels = 2;

// Decoded audio of one file at kPlaybackRate, kPlaybackChannels, interleaved 16-bit.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  virtual double seconds() const = 0;
  // Writes up to `frames` frames from frame `start` on; returns how many (fewer only at the
  // end), or -1 when decoding failed.
  virtual std::int64_t read(std::uint64_t start, std::int16_t* out, std::size_t frames) = 0;
};

class TrackAudio {
 public:
  virtual ~TrackAudio() = default;
  // The file of a track of the library; nothing for an id it does not know.
  virtual std::optional<std::string> trackPath(std::int64_t id) = 0;
  // A decoder for the file; null when it cannot be decoded.
  virtual std::unique_ptr<PcmSource> openPcm(const std::string& path) = 0;
};

// True for files a browser's <audio> plays as they are (MP3, Ogg, Opus, FLAC, WAV).
bool browserPlays(std::string_view path);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
// One range of a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") within a resource of `size`
// bytes, an open range cut to kMaxAudioChunk. Nothing for no header; a range that cannot be
// satisfied (or several ranges, or a malformed one) gives first > last.
std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size);

// The 44-byte header of a PCM WAV file of `frames` frames at the playback format.
std::string wavHeader(std::uint64_t frames);

struct AudioAnswer {
  int status = 404;          // 200, 206, 404 (no such track or file), 416, 500 (decoding failed)
  std::string contentType;   // for 200 and 206
  std::string contentRange;  // for 206 and 416
  std::string body;          // empty for HEAD
  std::uint64_t length = 0;  // the bytes of the body, also for HEAD
};

class AudioRoute {
 public:
  explicit AudioRoute(TrackAudio& tracks);
  ~AudioRoute();
  AudioRoute(const AudioRoute&) = delete;
  AudioRoute& operator=(const AudioRoute&) = delete;

  // True for request paths this route answers ("/audio/..."; the rest are page files).
  static bool handles(std::string_view path);
  // path: the request's path; range: its Range header (empty when none); head: a HEAD request,
  // whose body stays empty.
  AudioAnswer answer(std::string_view path, std::string_view range, bool head);

 private:
  AudioAnswer fileAnswer(const std::string& file, std::string_view range, bool head);
  AudioAnswer decodedAnswer(std::int64_t id, const std::string& file, std::string_view range,
                            bool head);

  TrackAudio& tracks_;
  // The decoder of the track played last: the next range of a playing track goes on where the
  // last one ended, without seeking.
  std::int64_t openId_ = -1;
  std::unique_ptr<PcmSource> open_;
};

}  // namespace pulsewright::pagehost
