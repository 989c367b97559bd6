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
  std::size_t listed = 0;    // ids in the order
  std::size_t missing = 0;   // ids without a row, or whose file cannot be found
  std::string firstMissing;  // what the first of those was, for the user
};

// What a run did, for the closing record's added fields (copyReportText).
struct CopyReport {
  enum class State { done, cancelled, refused, failed } state = State::done;
  std::size_t listed = 0;
  std::size_t copied = 0;
  std::size_t missing = 0;
  std::size_t failed = 0;
  std::string
      firstProblem;  // the first file missing or failed, or why the run was refused or failed
};

// The closing record's added fields, after "|c2|p100":
//   "|s<state>|n<copied>|m<listed>|x<missing>|f<failed>|r<first problem>"
// state: done (every listed file dealt with), cancelled, refused (the destination cannot take
// files: nothing was copied), failed (the library could not be read). "|" in the problem becomes
// ":".
std::string copyReportText(const CopyReport& report);

// Why folder cannot take the copies (empty when it can): not a full path, missing, not a folder,
// or no file can be made in it (tried by making and removing one).
std::string unwritableFolderReason(const std::string& folder);

// Looks up LastPath for each id of `order` (split at ",", empty pieces skipped, each read as a
// whole number). Ids without a row and files whose size cannot be read are passed over and
// counted as missing. Raises CppSQLite3Exception when a lookup fails.
CopyList collectCopyList(TrackLibrary& library, std::string_view order);

// folder + "/" + number with at least three digits + "_" + the part of sourcePath after its last
// "/" (the whole path when it has none).
std::string copyDestination(std::string_view folder, int number, std::string_view sourcePath);

// done * 100 / total in whole percent, without overflow for any 64-bit counts; 100 when total is
// 0 and never above 100 (a file that grew while being copied).
int copyPercent(std::uint64_t done, std::uint64_t total);

// Copies the list into folder, numbering from 1, sending progress as it goes. A file that fails
// to copy is passed over and counted. Stops when the cancel flag is set. Does not send the
// closing record. Returns copied, failed, firstProblem (of a failure) and cancelled.
CopyReport copyPlaylistFiles(const CopyList& list, std::string_view folder,
                             const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                             std::size_t chunkSize = platform::kDefaultCopyChunk);

// The copy run without its closing record (arguments o = ids in play order, p = destination
// folder, a full path): refuses a destination that cannot take files before anything is copied,
// collects the list, copies it and logs a failure. Returns what it did. Worker thread.
CopyReport copyPlaylist(TrackLibrary& library, const std::string& arguments,
                        const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                        std::size_t chunkSize = platform::kDefaultCopyChunk);

// The copy worker's body: copyPlaylist, then always the record c 2, p 100. The command clears the
// cancel flag before starting it. Worker thread.
void runPlaylistCopyWorker(TrackLibrary& library, const std::string& arguments,
                           const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                           std::size_t chunkSize = platform::kDefaultCopyChunk);

}  // namespace pulsewright::library
