#pragma once
// The library-wide tempo measurement: every audio file of a folder tree that the folder scan
// would list (core/audio_formats.h and the ScanFormats setting), or every audio file of a list of
// paths, that the library has no tempo for is measured on a pool of workers, one per core unless
// told otherwise, each with its own tempo processor and its own work file. Results are stored as
// a tempo request stores them (Detection 1); a track whose identity the library already knows is
// answered from the library and not measured again. With a module that reports it, each measured
// track's confidence and steadiness is kept too (library/tempo_checks.h). Each track is measured
// by scan/track_measurement.h; whatever fails or throws while one is handled fails that track
// only, and the run goes on. What is stored does not depend on the number of workers: each file is
// handled once, and of files with the same tags the first in run order goes first, the others
// after it (answered from the library).
//
// Its commands (measureLibrary, cancelMeasureLibrary) run on the window thread; their fields and
// the page functions (onMeasureTrack, onMeasureProgress, and one onMeasureDone or
// onMeasureCancelled per run) are in docs/protocol.md. The worker count comes from w, else the
// setting MeasureWorkers, else the number of cores.

#include <atomic>
#include <memory>
#include <string>

#include "core/audio_formats.h"
#include "core/host.h"
#include "library/track_library.h"
#include "scan/tempo_module.h"

namespace pulsewright::scan {

inline constexpr const char* kMeasureWorkersSetting =
    "Software\\Kestrelune\\Pulsewright\\MeasureWorkers";

class LibraryMeasure {
 public:
  // module may be null: then every measureLibrary is refused.
  LibraryMeasure(core::Host& host, library::TrackLibrary& library, TempoModule* module);
  LibraryMeasure(const LibraryMeasure&) = delete;
  LibraryMeasure& operator=(const LibraryMeasure&) = delete;

  // Window thread.
  std::string measureLibrary(const std::string& arguments);
  std::string cancelMeasureLibrary();
  void handleMessage(const platform::Message& message);

 private:
  struct Run;
  void runMeasurement(const std::string& arguments, const std::string& workersSetting,
                      core::FormatScope scope);

  core::Host& host_;
  library::TrackLibrary& library_;
  TempoModule* module_;
  std::atomic<bool> running_{false};
  // Set by cancelMeasureLibrary and the host's cancelAll; shared with the host, which may set it
  // after this object has gone.
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

// The number of workers: the request's w when above 0, else the setting when above 0, else the
// number of cores; at most 64.
int measureWorkerCount(const std::string& requested, const std::string& setting, unsigned cores);

}  // namespace pulsewright::scan
