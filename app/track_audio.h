#pragma once
// What the page host's audio route needs from the program (pagehost/audio_route.h): the file of a
// library track by its id, and a decoder for files the browser cannot play.

#include "pagehost/audio_route.h"

namespace pulsewright::app {

class MainWindow;

class LibraryTrackAudio final : public pagehost::TrackAudio {
 public:
  explicit LibraryTrackAudio(MainWindow& window) : window_(window) {}
  // Nothing when the library is not open or does not know the id.
  std::optional<std::string> trackPath(std::int64_t id) override;
  std::unique_ptr<pagehost::PcmSource> openPcm(const std::string& path) override;

 private:
  MainWindow& window_;
};

}  // namespace pulsewright::app
