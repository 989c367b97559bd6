#pragma once
// Installs the scanning subsystem on the host: the commands scanFiles, cancelScan and getBPM and
// the handlers of messages 1125 to 1131. The main window makes one ScanCommands after the host
// and before the window thread starts, and keeps it until the window thread has stopped and the
// host's workers have been joined (queued messages and workers refer to it).
//
// It also installs the commands of tempo tags and device copies (scan/tag_tempo_commands.h):
//   takeTagTempo |p<path>          the tempo in the file's tag (scan/tag_tempo.h) stored as a
//                                  given tempo (Detection 2) when the library has none for the
//                                  file; replies "|b<tempo %f>"; "Error: ..." when the file has
//                                  no usable tag tempo or the library already has a tempo (a
//                                  measured or corrected tempo is never replaced by a tag)
//   writeTempoTag |p<path>         writes the library's tempo for the path into the file's tag;
//                                  refused ("Error: ...") unless the setting WriteTags is "1";
//                                  a failed write leaves the file unchanged and says why
//   tagWriteSetting                replies "|w1" when writing into the user's files is on, "|w0"
//   setTagWriteSetting |w<1|0>     stores Software\Kestrelune\Pulsewright\WriteTags
//   copyPlaylistToDevice |o<ids>|p<destination>|n<playlist name>|w<0: no tags>|r<1: remove>
//                                  the device copy (library/device_copy.h) on a worker: progress
//                                  as onCopyProgress (ending "|c2|p100"), then the private message
//                                  1270 raises onDeviceCopyDone with "|k<copied>|m<missing>
//                                  |f<failed>|t<tags written>|u<tags failed>|r<removed>|s<stale
//                                  kept>|c<1 cancelled>|l<playlist file>|e<errors, "\n" between>".
//                                  cancelCopyPlaylist stops it. Tempo tags go into the copies
//                                  unless w is "0", whatever WriteTags says.
// The folder scan's record gains "|T<tag tempo %f>" before "|B" for a file whose tag holds one.
// Added to the protocol (a page that does not read it works as before):
//   onFileScanDone / onFileScanCancelled, once empty, carry "|x<files>|d<folders>": audio files
//   passed over because their names hold "|", and folders that could not be read.
//   getBPM: a track whose prepared artist, title, album and year are all empty is looked up and
//   stored by its exact path, never by the digest they would share; a file decodes only as what
//   its name says (".mp3" MPEG audio, ".wma" Windows Media audio), otherwise onScanBPMError with
//   DecodeMP3 or DecodeWMA and no progress.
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
