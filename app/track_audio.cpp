/*
 * Answers the page host's audio route by turning a track id into a path through the library, and a
 * path into 16-bit samples through the playback decoder. A lookup that throws or a file that does
 * not open reaches the route as an empty result.
 */
#include "app/track_audio.h"

#include <exception>

#include "app/main_window.h"
#include "library/track_records.h"
#include "platform/log.h"
#include "scan/playback_decode.h"
#include "scan/playback_decoder.h"

namespace pulsewright::app {
namespace {

// DecodedPcm hands frames on unconverted, so a differing rate or channel count would play wrongly;
// this stops the build instead.
static_assert(scan::kPlaybackSampleRate == pagehost::kPlaybackRate &&
                  scan::kPlaybackChannelCount == pagehost::kPlaybackChannels,
              "the decoder makes the format the audio route serves");

class DecodedPcm final : public pagehost::PcmSource {
 public:
  explicit DecodedPcm(std::unique_ptr<scan::PlaybackDecoder> decoder)
      : decoder_(std::move(decoder)) {}
  double seconds() const override { return decoder_->seconds(); }
  std::int64_t read(std::uint64_t start, std::int16_t* out, std::size_t frames) override {
    return decoder_->read(start, out, frames);
  }

 private:
  std::unique_ptr<scan::PlaybackDecoder> decoder_;
};

}  // namespace

std::optional<std::string> LibraryTrackAudio::trackPath(std::int64_t id) {
  try {
    // Fetching the library is inside the try too, so its exceptions also end as nullopt.
    return library::trackPathById(window_.trackLibrary(), id);
  } catch (const std::exception& e) {
    platform::logWarning("audio: track ", id, " cannot be looked up: ", e.what());
    return std::nullopt;
  }
}

std::unique_ptr<pagehost::PcmSource> LibraryTrackAudio::openPcm(const std::string& path) {
  std::unique_ptr<scan::PlaybackDecoder> decoder = scan::PlaybackDecoder::open(path);
  if (!decoder) return nullptr;
  return std::make_unique<DecodedPcm>(std::move(decoder));
}

}  // namespace pulsewright::app
