#pragma once
// Playlist copy: the files of a playlist's tracks copied in play order into a folder under
// numbered names ("001_<name>", ... "1000_<name>"), with progress over the bytes of the whole
// run. Each file is copied through platform::copyFile, so a cancelled or failed file never
// leaves a partial file under its final name.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/track_library.h"
#include "platform/file_copy.h"

namespace pulsewright::library {

// The progress record's c: 0 while copying (p = whole percent of the run's bytes), 1 when the
// cancel flag was found set during a file's copy (p = 0), 2 once at the end of every run
// (p = 100).
enum class CopyStage : int { copying = 0, cancelled = 1, ended = 2 };

// Receives each progress record; must not block (the copy goes on while the page catches up).
using CopyProgressSink = std::function<void(CopyStage stage, int percent)>;

// The files a run copies, in play order, with the sum of their sizes.
struct CopyList {
  std::vector<std::string> paths;
  std::uint64_t totalBytes = 0;
};

// Looks up LastPath for each id of `order` (split at ",", empty pieces skipped, each read as a
// whole number). Ids without a row and files whose size cannot be read are passed over. Raises
// CppSQLite3Exception when a lookup fails.
CopyList collectCopyList(TrackLibrary& library, std::string_view order);

// folder + "/" + number with at least three digits + "_" + the part of sourcePath after its last
// "/" (the whole path when it has none).
std::string copyDestination(std::string_view folder, int number, std::string_view sourcePath);

// done * 100 / total in whole percent, without overflow for any 64-bit counts; 100 when total is
// 0 and never above 100 (a file that grew while being copied).
int copyPercent(std::uint64_t done, std::uint64_t total);

// Copies the list into folder, numbering from 1, sending progress as it goes. A file that fails
// to copy is passed over. Stops when the cancel flag is set. Does not send the closing record.
void copyPlaylistFiles(const CopyList& list, std::string_view folder,
                       const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                       std::size_t chunkSize = platform::kDefaultCopyChunk);

// The copy worker's body (arguments o = ids in play order, p = destination folder, a full path):
// collects the list, copies it, logs a failure, and always ends with the record c 2, p 100. A
// destination that is empty or not a full path copies nothing. The command clears the cancel
// flag before starting it. Worker thread.
void runPlaylistCopyWorker(TrackLibrary& library, const std::string& arguments,
                           const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                           std::size_t chunkSize = platform::kDefaultCopyChunk);

}  // namespace pulsewright::library
