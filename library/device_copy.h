#pragma once
// Device-ready playlist copies: the files of a playlist copied in play order into a folder named
// after the playlist inside the chosen destination, under names that FAT32/exFAT accept
// (library/device_names.h), with an M3U8 playlist file beside them naming the copies, and the
// measured or corrected tempo written into each copy's tag.
//
// Copying the same playlist again into the same destination replaces its earlier copy: the
// earlier copy's own playlist file ("<folder>/<folder name>.m3u8") says which files were the
// playlist's; of those, the ones the new copy does not make again are removed when the caller
// says so (the page asks the user first), and otherwise kept and still counted as the
// playlist's (the new playlist file names them on "#PULSEWRIGHT-KEPT:<name>" comment lines,
// which players pass over), so a later copy can still remove them. A file that the earlier
// playlist file does not name is never touched, and neither is anything outside the folder.
//
// A copy knows its folder by the saved playlist's number, which its playlist file carries, not
// by the folder's name: playlists whose names give the same folder name (in any case, as FAT
// compares) get folders of their own ("<name> (2)"). Before copying, the playlist file already
// names every file the run may make, so a run that is killed half way leaves files that the
// next run knows as its own; a folder with no playlist file at all (left by an earlier version)
// is recovered by content: a file there under a copy's name that holds its track's audio.
//
// Threads: the plan on the window thread; the run on its worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/playlist_copy.h"
#include "library/track_library.h"

namespace pulsewright::library {

// Writes a tempo into the tag of a copy; returns empty text, or what went wrong.
using TempoTagWriter = std::function<std::string(const std::string& path, double bpm)>;

// One file of the copy, in play order.
struct DeviceCopyItem {
  std::string source;
  std::string name;  // the copy's name inside the playlist folder
  std::uint64_t bytes = 0;
  double bpm = 0;  // the library's tempo; 0 or less: none
  std::int64_t seconds = -1;
  std::string artist;
  std::string title;
};

struct DeviceCopyPlan {
  std::string playlistId;    // the saved playlist's number; empty for one not saved
  std::string folder;        // <destination>/<playlist folder name>
  std::string playlistFile;  // <folder>/<playlist folder name>.m3u8
  std::vector<DeviceCopyItem> items;
  int missing = 0;           // ids without a row, files that cannot be read
  std::string firstMissing;  // the first of them: its path, or which track is not in the library
  int listed = 0;            // ids asked for
  std::uint64_t bytesNeeded = 0;
  std::optional<std::uint64_t> bytesFree;  // on the destination's file system, when known
  std::vector<std::string> stale;          // earlier copies of this playlist no longer in it
  std::vector<std::string> owned;          // every name the earlier playlist file gives
};

// Arguments: o = track ids in play order, p = destination (a full path), n = playlist name,
// i = the saved playlist's number (absent or empty for one not saved). The folder is the one
// whose playlist file names that number ("#PULSEWRIGHT-PLAYLIST:<i>"), else the first of
// "<name>", "<name> (2)", ... that no other folder holds (without regard to case, as on FAT).
// Looks at the library and the destination; changes nothing. Raises CppSQLite3Exception, or
// std::invalid_argument for a destination that is not a full path.
DeviceCopyPlan planDeviceCopy(TrackLibrary& library, const std::string& arguments);

// The plan as the reply of planDeviceCopy:
// "|f<folder>|l<playlist file>|n<files>|m<missing>|b<bytes needed>|a<bytes free, empty when
// unknown>|s<stale count>|S<stale names, "\n" between>".
std::string planRecord(const DeviceCopyPlan& plan);

struct DeviceCopyReport {
  int copied = 0;
  int missing = 0;
  int failed = 0;
  int tagsWritten = 0;
  int tagsFailed = 0;
  int removed = 0;
  int staleKept = 0;
  bool cancelled = false;
  bool refused = false;  // the destination cannot take files: nothing was tried
  bool stopped = false;  // the run stopped early (the library could not be read, ...)
  int listed = 0;
  std::string firstMissing;
  bool playlistWritten = false;
  bool playlistFailed = false;  // there were copies to name, and the playlist file failed
  std::string playlistFile;
  std::vector<std::string> errors;  // one line per thing that went wrong
};

// The report as the payload of onDeviceCopyDone:
// "|k<copied>|m<missing>|f<failed>|t<tags written>|u<tags failed>|r<removed>|s<stale kept>
//  |c<1 when cancelled, else 0>|l<playlist file, empty when none was written>|e<errors, "\n"
//  between>".
std::string reportRecord(const DeviceCopyReport& report);

// The report as the closing onCopyProgress's added fields (library/playlist_copy.h), so that a
// page tells a device copy's outcome as it tells a plain copy's.
CopyReport closingCopyReport(const DeviceCopyReport& report);

// The run. Arguments as planDeviceCopy, plus w ("0": do not write tempo tags into the copies;
// anything else or absent: write them) and r ("1": remove the stale earlier copies). Progress as
// the playlist copy sends it (onCopyProgress), ending with c 2, p 100 in every case. A destination
// that cannot take files (unwritableFolderReason) is refused before anything is made in it; the
// program's own partial files an earlier, killed run left in the playlist folder are removed.
// tagWriter may be empty (then no tags are written). Never throws.
DeviceCopyReport runDeviceCopy(TrackLibrary& library, const std::string& arguments,
                               const std::atomic<bool>& cancel,
                               const CopyProgressSink& sendProgress,
                               const TempoTagWriter& tagWriter,
                               std::size_t chunkSize = platform::kDefaultCopyChunk);

}  // namespace pulsewright::library
