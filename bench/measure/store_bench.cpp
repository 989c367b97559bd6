// The cost of storing measured tempos: N tracks, each with its confidence, stored the way a
// measurement stores them today (scan::TrackMeasurement, one transaction per track) and the way
// it did before (the track, then its confidence, each its own transaction), on the same folder in
// the same run. On a real disk the time is mostly the syncs of each commit.
//
//   pulsewright-store-bench [--dir DIR] [--tracks 300]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/schema.h"
#include "library/tempo_checks.h"
#include "library/track_records.h"
#include "scan/track_measurement.h"

namespace {

using namespace pulsewright;

// Reports 128 BPM from within analyseFile without touching the file, which keeps decoding and
// analysis out of the timing. setNotifier has to come first, because analyseFile calls through a
// pointer that starts out null.
class FixedTempo final : public scan::AudioProcessor {
 public:
  void setNotifier(scan::DetectionNotifier* notifier) override { notifier_ = notifier; }
  void analyseFile(const char*) override { notifier_->tempoFound(128.0f); }
  void endRun() override {}
  void concludeRun(std::int32_t) override {}
  void getPlayLength(double* seconds) override { *seconds = 200.0; }

 private:
  scan::DetectionNotifier* notifier_ = nullptr;
};

// Builds the tag record from the path alone, so no file has to exist; the path doubles as the
// title, which makes each track's record different.
class Tags final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string& path, bool) const override {
    return "|aArtist|t" + path + "|y2001|gRock|AAlbum";
  }
};

// Gives the same confidence and range as the check in before(), so both ways store like figures.
std::int32_t report(scan::AudioProcessor*, scan::TempoReport* out) {
  out->confidence = 0.8f;
  out->lowBpm = 127.0f;
  out->highBpm = 129.0f;
  return 1;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double today(const std::string& file, int tracks) {
  auto library = library::openTrackLibrary(file);
  FixedTempo module;
  scan::OutcomeCollector outcomes;
  module.setNotifier(&outcomes);
  scan::TempoDetector detector{module, outcomes, &report};
  Tags tags;
  // The clock starts after the library is open, so creating the database is not counted; before()
  // does the same.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < tracks; ++i) {
    scan::TrackMeasurement track(tags, *library, "/music/today/" + std::to_string(i) + ".mp3");
    track.measure(detector, "unused.dat", true);
  }
  return secondsSince(start);
}

// The record repeats the fields from Tags plus the tempo, and 200 is FixedTempo's length. Both
// calls get the same path, which ties the check to its track.
double before(const std::string& file, int tracks) {
  auto library = library::openTrackLibrary(file);
  library::TempoCheck check{0.8, false, false, 127.0, 129.0};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < tracks; ++i) {
    const std::string path = "/music/before/" + std::to_string(i) + ".mp3";
    library::insertDetectedTrack(*library, "|aArtist|t" + path + "|y2001|gRock|AAlbum|b128.000000",
                                 path, 200);
    library::keepTempoCheck(*library, path, check);
  }
  return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::filesystem::temp_directory_path().string();
  int tracks = 300;
  // Options are read in pairs: a last option without a value is ignored, and an unknown one is
  // skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--dir") dir = argv[i + 1];
    else if (option == "--tracks") tracks = std::stoi(argv[i + 1]);
  }
  const std::string folder = dir + "/pulsewright-store-bench";
  // Clears what an interrupted run left behind, so both databases start empty. Only the bench's
  // own subfolder is deleted, not the folder given with --dir.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const double old = before(folder + "/before.db", tracks);
  const double now = today(folder + "/today.db", tracks);
  std::printf("%d tracks with confidence stored in %s\n", tracks, folder.c_str());
  std::printf("  before (two transactions a track): %8.1f ms  %6.2f ms a track\n", old * 1e3,
              old * 1e3 / tracks);
  // The ratio is old over new, so above 1 means today's way is faster: 600 ms before and 300 ms
  // today print 2.00x.
  std::printf("  today  (one transaction a track):  %8.1f ms  %6.2f ms a track  (%.2fx)\n",
              now * 1e3, now * 1e3 / tracks, old / now);
  std::filesystem::remove_all(folder);
  return 0;
}
