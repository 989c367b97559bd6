#pragma once
// The folder scan: lists the audio files under a folder (or one given file) for the page: every
// format of core/audio_formats.h, or MP3 and WMA alone when the ScanFormats setting says so,
// each with its tags and the tempo the library holds for its exact path, as the record of
// onFileScanData (docs/protocol.md; a "|T" tag tempo, from scan/tag_tempo.h, comes before "|B" so
// the record still ends with "|B"), delivered through message 1125 (sent: the worker waits until
// the page has handled it). Every scan ends with exactly one onFileScanDone or
// onFileScanCancelled.
//
// The walk, depth first in the order the file system lists entries:
// - names are lower-cased (ASCII letters only) for the test, the path and the report, as long as
//   the lower-cased name still names the same entry (on a case-sensitive file system
//   "Song.MP3" and "song.mp3" are different files, so the real name is kept there);
// - a name longer than its extension that ends in ".mp3" or ".wma" in any case, or in the
//   extension of another format of the scope (".flac", ".m4a", ...), is reported; with
//   subfolders, other folders (and links to folders) are entered, each folder at most once per
//   scan, so a link cycle ends;
// - the cancel flag is tested before every entry at every depth;
// - a folder that cannot be listed is passed over; names are reported byte for byte (they need not
//   be UTF-8); an entry whose name holds "|" is passed over, since a record cannot carry it.
// A path given that names a file is reported with its case kept.
//
// The closing page function counts the audio files passed over because their names hold "|"
// and the folders that could not be read (no access, gone, or a name holding "|").
//
// A second scanFiles while a scan runs cancels the first: the first ends with its own
// onFileScanCancelled before the second reports anything, so the records of two scans never mix.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/audio_formats.h"
#include "core/host.h"
#include "library/row_batch.h"
#include "library/track_library.h"
#include "platform/folder_listing.h"
#include "platform/window_thread.h"
#include "scan/read_ahead.h"

namespace pulsewright::scan {

class Mp3Decoder;
class WmaDecoder;

// What one walk needs from the program; every function is called on the scan's worker thread,
// except the tag reading (see tagReaders).
struct FolderWalkServices {
  const core::TagReader& tags;
  // The tempo stored for this exact path ("" when none).
  std::function<std::string(const std::string& path)> tempoByPath;
  // True when the walk must end before its next entry.
  std::function<bool()> stopRequested;
  // Hands one record to the page and returns once it has been handled; false when it cannot be
  // delivered any more (the program is ending), which ends the walk.
  std::function<bool(const std::string& record)> deliver;
  // Whether the record carries the tempo in the file's own tag ("|T", "%f", when it has one), read
  // with its tags (core::TagReader::readScannedTags: one reading of the file for both).
  bool withTagTempo = false;
  // Which formats are listed (core/audio_formats.h): every one, or MP3 and WMA alone.
  core::FormatScope scope = core::FormatScope::all;
  // Threads that read the tags (tags, then called on them, several at once) ahead
  // of the walk; the records still go out in the walk's order. 0: the walk reads them itself.
  std::size_t tagReaders = 0;
  // When set, deliver may keep records back to send several at once; flush sends those kept and
  // returns once they have been handled (false as deliver's). The walk flushes before it waits for
  // a file still being read, and at its end, so no record waits on a slow file.
  std::function<bool()> flush = {};
};

// One run of the folder scan, on its worker thread.
class FolderWalk {
 public:
  explicit FolderWalk(FolderWalkServices services);

  // Reads p (folder or file) and s ("1": with subfolders) from the argument text and walks.
  void runFolderScan(const std::string& arguments);
  void walkFolder(const std::string& folder, bool withSubfolders);
  void examineFile(const std::string& path);
  void reportAudioFile(const std::string& folder, const std::string& name, const std::string& path);
  // The closing notification's text: "|x<files passed over>|d<folders not read>", then (only
  // when there are some) "|X" the paths of the files passed over and "|D" the folders not read,
  // each "<path>\t<why>"; line feeds between, the first kMaxNamedEntries of each ("|" in a path
  // shown as ":", line breaks as "?").
  std::string endText() const;

  static constexpr std::size_t kMaxNamedEntries = 100;

 private:
  bool stopped();
  void folderNotRead(const std::string& folder, const std::string& why);
  void filePassedOver(const std::string& path);
  std::string readTags(const std::string& path) const;
  // Delivers the oldest files read ahead, while more than `keep` wait; all of them are given up
  // once the walk is to stop.
  void deliverReadFiles(std::size_t keep);

  FolderWalkServices services_;
  std::deque<std::string> recordHeads_;  // "|D...|F..." of each file read ahead, oldest first
  std::unique_ptr<ReadAhead> readAhead_;
  std::string scanRecord_;
  std::set<platform::FolderIdentity> visitedFolders_;
  bool deliveryFailed_ = false;
  std::size_t passedOverFiles_ = 0;
  std::size_t unreadFolders_ = 0;
  std::vector<std::string> passedOverNames_;
  std::vector<std::string> unreadFolderNames_;
};

// True for a name longer than 4 bytes ending in ".mp3" or ".wma", case ignored.
bool hasAudioFileSuffix(const std::string& name);

// The scope a scan takes from the ScanFormats setting (core::kScanFormatsSetting); window thread.
core::FormatScope scanFormatScope(core::Host& host);

// The command scanFiles and the handler of message 1125.
class FolderScan {
 public:
  // cancelRequested is the scan subsystem's cancel flag, which cancelScan sets.
  FolderScan(core::Host& host, library::TrackLibrary& library, std::atomic<bool>& cancelRequested);
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // Command scanFiles, window thread: clears cancelRequested, starts the scan's worker with its
  // own copy of the arguments, gives the window the focus; replies empty text.
  std::string scanFiles(const std::string& arguments);
  // Message 1125, window thread: w 1 onFileScanData for each record of a batch
  // (library/row_batch.h; l the scan's ticket), 2 onFileScanCancelled,
  // 3 onFileScanDone.
  void handleScanMessage(const platform::Message& message);

 private:
  void runScan(const std::string& arguments, std::uint64_t ticket, core::FormatScope scope);
  bool superseded(std::uint64_t ticket) const { return latestTicket_ != ticket; }
  bool sendRecords(std::uint64_t ticket, library::RowBatch& records);

  core::Host& host_;
  std::atomic<bool>& cancelRequested_;
  library::TrackLibrary& library_;
  std::atomic<std::uint64_t> latestTicket_{0};  // written on the window thread
  // Scans run one after the other, in the order of their tickets.
  std::mutex turnMutex_;
  std::condition_variable turn_;
  std::uint64_t finishedTicket_ = 0;
};

// The command cancelScan, window thread: sets cancelRequested, asks the MP3 decoder to stop and
// stops the WMA decoder, whatever is running; replies empty text.
std::string cancelScan(std::atomic<bool>& cancelRequested, Mp3Decoder& mp3, WmaDecoder& wma);

}  // namespace pulsewright::scan
