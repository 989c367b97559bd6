#pragma once
// Installs the scanning subsystem on the host: the commands scanFiles, cancelScan and getBPM and
// the handlers of messages 1125 to 1131. The main window makes one ScanCommands after the host
// and before the window thread starts, and keeps it until the window thread has stopped and the
// host's workers have been joined (queued messages and workers refer to it).
//
// Added: getBPM takes an optional third item "fresh" ("getBPM <path>|<id>|fresh"), which
// measures the file even when the library knows its identity and stores nothing (see
// scan/detection_run.h). The folder scan does not report files of no bytes.

#include "core/host.h"
#include "library/track_library.h"
#include "scan/detection_run.h"
#include "scan/folder_scan.h"
#include "scan/tempo_module.h"

namespace pulsewright::scan {

class ScanCommands {
 public:
  // tempoModule may be null: then tempos that are not in the library cannot be measured.
  ScanCommands(core::Host& host, library::TrackLibrary& library, TempoModule* tempoModule);
  // With a processor that does not come from a module (a stand-in, in tests).
  ScanCommands(core::Host& host, library::TrackLibrary& library, AudioProcessor& processor);
  // Stops the decoders and waits until their threads no longer touch this object (by then the
  // host's registry has normally joined them).
  ~ScanCommands();
  ScanCommands(const ScanCommands&) = delete;
  ScanCommands& operator=(const ScanCommands&) = delete;

  // Any thread; idempotent; returns at once. Stops a running MP3 or WMA decode at its next packet
  // and refuses every later decode, so the host's workers can be joined promptly. A measurement
  // under way is not interrupted (the tempo module offers no cancel).
  void shutdown();

 private:
  ScanCommands(core::Host& host, library::TrackLibrary& library, AudioProcessor* processor);
  void install(core::Host& host);

  FolderScan folderScan_;
  DetectionRun detection_;
};

}  // namespace pulsewright::scan
