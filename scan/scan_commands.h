#pragma once
// The scan subsystem's plug-in: the folder scan, the tempo detection run, tempo tags and device
// copies (scan/tag_tempo_commands.h) and the library-wide measurement (scan/library_measure.h),
// with the handlers of their window messages (scan/scan_messages.h) and their cancel flags. Every
// command, its fields and its reply, and every page function they call are in
// docs/protocol.md.
//
// The main window installs the subsystem after the host and before the window thread starts,
// and keeps it until the window thread has stopped and the host's workers have been joined
// (queued messages and workers refer to it).

#include <atomic>
#include <memory>

#include "core/host.h"
#include "library/track_library.h"
#include "scan/detection_run.h"
#include "scan/folder_scan.h"
#include "scan/library_measure.h"
#include "scan/tempo_module.h"

namespace pulsewright::scan {

// scanFiles, cancelScan, getBPM and the commands of tempo tags and device copies.
class ScanCommands {
 public:
  // tempoModule may be null: then tempos that are not in the library cannot be measured.
  // copyCancel is the library's copy flag (library::copyCancelFlag): cancelCopyPlaylist stops a
  // device copy too.
  ScanCommands(core::Host& host, library::TrackLibrary& library, TempoModule* tempoModule,
               const std::shared_ptr<std::atomic<bool>>& copyCancel);
  // With a processor that does not come from a module (a stand-in, in tests).
  ScanCommands(core::Host& host, library::TrackLibrary& library, AudioProcessor& processor,
               const std::shared_ptr<std::atomic<bool>>& copyCancel);
  // Stops the decoders and waits until their threads no longer touch this object (by then the
  // host's registry has normally joined them).
  ~ScanCommands();
  ScanCommands(const ScanCommands&) = delete;
  ScanCommands& operator=(const ScanCommands&) = delete;

  // Any thread; idempotent; returns at once. Stops a running MP3 or WMA decode at its next packet
  // and refuses every later decode, so the host's workers can be joined promptly. A measurement
  // under way is not interrupted (the tempo module offers no cancel).
  void shutdown();

  // The folder scan's and the detection run's cancel flag: set by cancelScan and the host's
  // cancelAll, cleared by the next scan or run.
  const std::atomic<bool>& cancelRequested() const { return *cancelRequested_; }

 private:
  ScanCommands(core::Host& host, library::TrackLibrary& library, AudioProcessor* processor,
               const std::shared_ptr<std::atomic<bool>>& copyCancel);
  void registerCommands(core::Host& host);

  // Shared with the host's cancelAll, which may set it after this object has gone.
  std::shared_ptr<std::atomic<bool>> cancelRequested_ = std::make_shared<std::atomic<bool>>(false);
  FolderScan folderScan_;
  DetectionRun detection_;
};

// The whole subsystem, as the main window keeps it.
class ScanSubsystem {
 public:
  ScanSubsystem(core::Host& host, library::TrackLibrary& library, TempoModule* tempoModule,
                const std::shared_ptr<std::atomic<bool>>& copyCancel)
      : commands_(host, library, tempoModule, copyCancel),
        measure_(host, library, tempoModule) {}

  // As ScanCommands::shutdown.
  void shutdown() { commands_.shutdown(); }

 private:
  ScanCommands commands_;
  LibraryMeasure measure_;  // destroyed first
};

// Installation, before the window thread starts. tempoModule may be null.
std::unique_ptr<ScanSubsystem> install(core::Host& host, library::TrackLibrary& library,
                                       TempoModule* tempoModule,
                                       const std::shared_ptr<std::atomic<bool>>& copyCancel);

}  // namespace pulsewright::scan
