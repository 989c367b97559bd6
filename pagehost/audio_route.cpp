/*
 * Answers a request for a track's audio with a status, headers and the bytes asked for. answer()
 * turns the path into a track id, the id into a file, and hands over to fileAnswer for formats the
 * browser plays or to decodedAnswer for the rest. Both let answerFrame settle the byte range
 * first, through parseRange, and fill the body afterwards, so a HEAD request gets the same status
 * and length without one. The state kept between requests is the open decoder and its track id,
 * which change together.
 */
#include "pagehost/audio_route.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/log.h"

namespace pulsewright::pagehost {
namespace {

constexpr std::string_view kPrefix = "/audio/";
constexpr std::uint64_t kWavHeaderBytes = 44;
// Two bytes per 16-bit sample times two channels: 4. Data offsets in the WAV are converted to
// frames with this, so it must agree with the format wavHeader declares.
constexpr std::uint64_t kBytesPerFrame = 2 * kPlaybackChannels;

std::string lowerExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  // A dot before the last separator belongs to a folder: "/music.old/track" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::string contentTypeOf(std::string_view path) {
  const std::string extension = lowerExtension(path);
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "ogg" || extension == "oga") return "audio/ogg";
  if (extension == "opus") return "audio/ogg; codecs=opus";
  if (extension == "flac") return "audio/flac";
  return "audio/wav";
}

// Accepts digits and nothing else: from_chars takes no sign or leading space for an unsigned type,
// and the end check refuses trailing text such as "12abc". Empty text and values beyond 64 bits
// also give nothing.
std::optional<std::uint64_t> readNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Call it only for a path that handles() accepts, because substr throws when the path is shorter
// than the prefix. A bare "/audio/" leaves empty text and so gives no id.
std::optional<std::int64_t> trackIdOf(std::string_view path) {
  const std::optional<std::uint64_t> id = readNumber(path.substr(kPrefix.size()));
  if (!id || *id > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*id);
}

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string contentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

AudioAnswer notSatisfiable(std::uint64_t size) {
  AudioAnswer answer;
  answer.status = 416;
  answer.contentRange = "bytes */" + std::to_string(size);
  return answer;
}

// Status, type and range of an answer of `size` bytes for the Range header.
std::optional<AudioAnswer> answerFrame(std::string_view header, std::uint64_t size,
                                       std::string contentType, ByteRange& range) {
  AudioAnswer answer;
  answer.contentType = std::move(contentType);
  const std::optional<ByteRange> asked = parseRange(header, size);
  // parseRange marks a range it cannot satisfy with first > last; the callers turn this nullopt
  // into a 416.
  if (asked && asked->first > asked->last) return std::nullopt;
  if (asked) {
    range = *asked;
    answer.status = 206;
    answer.contentRange = contentRange(range, size);
  } else {
    // A whole decoded file would be made at once: a request without a range gets the start.
    range = {0, size == 0 ? 0 : std::min<std::uint64_t>(size, kMaxAudioChunk) - 1};
    // A file of 1000 bytes gives 0-999, which is all of it, and 200; one of 3,000,000 bytes gives
    // 0-1048575 and 206, with the full size in Content-Range so that the browser knows more is
    // left.
    answer.status = range.last + 1 == size ? 200 : 206;
    if (answer.status == 206) answer.contentRange = contentRange(range, size);
  }
  answer.length = size == 0 ? 0 : range.last - range.first + 1;
  return answer;
}

}  // namespace

bool browserPlays(std::string_view path) {
  const std::string extension = lowerExtension(path);
  return extension == "mp3" || extension == "ogg" || extension == "oga" || extension == "opus" ||
         extension == "flac" || extension == "wav";
}

std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size) {
  if (header.empty()) return std::nullopt;
  constexpr ByteRange kUnsatisfiable{1, 0};
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return kUnsatisfiable;
  const std::string_view spec = header.substr(kUnit.size());
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
    return kUnsatisfiable;
  const std::optional<std::uint64_t> first = readNumber(spec.substr(0, dash));
  const std::optional<std::uint64_t> last = readNumber(spec.substr(dash + 1));
  if (size == 0) return kUnsatisfiable;
  // "bytes=-500" of 2000 bytes gives 1500-1999; an n above the size gives the whole resource,
  // since the min keeps the subtraction from wrapping.
  if (!first) {  // the last n bytes
    if (!last || *last == 0) return kUnsatisfiable;
    return ByteRange{size - std::min(*last, size), size - 1};
  }
  if (*first >= size) return kUnsatisfiable;
  // Text after the dash that is no number makes the range malformed; without this check
  // "bytes=5-x" would pass for the open range "bytes=5-".
  if (!last && dash + 1 != spec.size()) return kUnsatisfiable;
  // An end past the resource is pulled back to its last byte. For an open range, "bytes=100-" of
  // 5,000,000 bytes ends at 100 + 1048576 - 1 = 1048675.
  const std::uint64_t end =
      last ? std::min(*last, size - 1) : std::min(size - 1, *first + kMaxAudioChunk - 1);
  if (end < *first) return kUnsatisfiable;
  return ByteRange{*first, end};
}

std::string wavHeader(std::uint64_t frames) {
  const std::uint64_t dataBytes = frames * kBytesPerFrame;
  std::string out = "RIFF";
  // RIFF counts what follows its first 8 bytes: the other 36 header bytes plus the data. One
  // second is 44100 * 4 = 176400 data bytes, so 176436 here. The field has 32 bits, so longer
  // audio is held at the maximum instead of wrapping to a small length.
  putLittleEndian(out, std::min<std::uint64_t>(dataBytes + 36, UINT32_MAX), 4);
  out += "WAVEfmt ";
  putLittleEndian(out, 16, 4);
  putLittleEndian(out, 1, 2);  // PCM
  putLittleEndian(out, kPlaybackChannels, 2);
  putLittleEndian(out, kPlaybackRate, 4);
  putLittleEndian(out, kPlaybackRate * kBytesPerFrame, 4);
  putLittleEndian(out, kBytesPerFrame, 2);
  putLittleEndian(out, 16, 2);
  out += "data";
  putLittleEndian(out, std::min<std::uint64_t>(dataBytes, UINT32_MAX), 4);
  return out;
}

AudioRoute::AudioRoute(TrackAudio& tracks) : tracks_(tracks) {}
AudioRoute::~AudioRoute() = default;

bool AudioRoute::handles(std::string_view path) {
  return path.substr(0, kPrefix.size()) == kPrefix;
}

AudioAnswer AudioRoute::answer(std::string_view path, std::string_view range, bool head) {
  const std::optional<std::int64_t> id = trackIdOf(path);
  // A default AudioAnswer is the 404.
  if (!id) return {};
  const std::optional<std::string> file = tracks_.trackPath(*id);
  std::error_code error;
  if (!file || !std::filesystem::is_regular_file(*file, error)) return {};
  return browserPlays(*file) ? fileAnswer(*file, range, head)
                             : decodedAnswer(*id, *file, range, head);
}

AudioAnswer AudioRoute::fileAnswer(const std::string& file, std::string_view range, bool head) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  if (error) return {};
  ByteRange bytes;
  std::optional<AudioAnswer> answer = answerFrame(range, size, contentTypeOf(file), bytes);
  if (!answer) return notSatisfiable(size);
  // Length and headers are already set, so HEAD needs no read. An empty file must leave here too:
  // its range is 0-0, which would ask for one byte.
  if (head || size == 0) return *answer;
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(bytes.first));
  answer->body.resize(bytes.last - bytes.first + 1);
  in.read(answer->body.data(), static_cast<std::streamsize>(answer->body.size()));
  // The length was settled from the size read earlier; a file that has shrunk or cannot be opened
  // since then comes up short and gives a 500 instead of a body padded with zero bytes.
  if (static_cast<std::uint64_t>(in.gcount()) != answer->body.size()) {
    platform::logWarning("audio: reading ", file, " failed");
    AudioAnswer failed;
    failed.status = 500;
    return failed;
  }
  return *answer;
}

AudioAnswer AudioRoute::decodedAnswer(std::int64_t id, const std::string& file,
                                      std::string_view range, bool head) {
  // A new track drops the old decoder before opening its own, and the id is stored only once
  // opening has succeeded, so a failed open is tried again at the next request.
  if (id != openId_ || !open_) {
    open_.reset();
    openId_ = -1;
    open_ = tracks_.openPcm(file);
    if (!open_) {
      AudioAnswer failed;
      failed.status = 500;
      return failed;
    }
    openId_ = id;
  }
  // The size comes from the length the decoder reports, before any audio is decoded here, and
  // range offsets are counted against it.
  const auto frames = static_cast<std::uint64_t>(std::llround(open_->seconds() * kPlaybackRate));
  const std::uint64_t size = kWavHeaderBytes + frames * kBytesPerFrame;
  ByteRange bytes;
  std::optional<AudioAnswer> answer = answerFrame(range, size, "audio/wav", bytes);
  if (!answer) return notSatisfiable(size);
  if (head) return *answer;

  std::string& body = answer->body;
  body.reserve(bytes.last - bytes.first + 1);
  if (bytes.first < kWavHeaderBytes) {
    const std::string header = wavHeader(frames);
    const std::uint64_t end = std::min(bytes.last + 1, kWavHeaderBytes);
    body.append(header, bytes.first, end - bytes.first);
  }
  if (bytes.last >= kWavHeaderBytes) {
    const std::uint64_t from = std::max(bytes.first, kWavHeaderBytes) - kWavHeaderBytes;
    const std::uint64_t to = bytes.last + 1 - kWavHeaderBytes;  // exclusive, in data bytes
    const std::uint64_t firstFrame = from / kBytesPerFrame;
    // Ranges may start or end inside a frame, so whole frames are decoded and the surplus is cut
    // off. Bytes 50-60 are data bytes 6 up to 17: firstFrame is 1 and endFrame (17 + 3) / 4 = 5,
    // so 4 frames (16 bytes) are read, skip is 6 - 4 = 2, and 11 bytes are appended.
    const std::uint64_t endFrame = (to + kBytesPerFrame - 1) / kBytesPerFrame;
    std::vector<std::int16_t> samples((endFrame - firstFrame) * kPlaybackChannels, 0);
    const std::int64_t made =
        open_->read(firstFrame, samples.data(), static_cast<std::size_t>(endFrame - firstFrame));
    // The decoder is dropped after a failure, so the next request for this track opens a new one.
    if (made < 0) {
      open_.reset();
      openId_ = -1;
      AudioAnswer failed;
      failed.status = 500;
      return failed;
    }
    // A decode that ends short of the length the header promised goes on in silence (left as 0).
    const auto* raw = reinterpret_cast<const char*>(samples.data());
    const std::uint64_t skip = from - firstFrame * kBytesPerFrame;
    body.append(raw + skip, raw + skip + (to - from));
  }
  return *answer;
}

}  // namespace pulsewright::pagehost
