/*
 * Copies the tracks named by a comma-separated list of ids into a folder and reports progress as a
 * share of the run's bytes. The worker calls copyPlaylist, which checks the folder, resolves the
 * ids to a CopyList and passes it to copyPlaylistFiles. File sizes are summed before copying
 * starts, because progress is measured against that fixed total. A missing or failed file is
 * counted and passed over, while a std::exception ends the run in the failed state. The cancel
 * flag is only read here, so the caller must clear it beforehand.
 */
#include "library/playlist_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/c_format.h"
#include "core/field_record.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace pulsewright::library {

namespace {

// The byte counters of one run: total fixed before the first copy; finished = bytes of the files
// already dealt with; done = finished + bytes of the current file so far.
struct ByteCounters {
  std::uint64_t total = 0;
  std::uint64_t finished = 0;
  std::uint64_t done = 0;
};

// Tests the count before the increment, so only the first missing item leaves its text.
void countMissing(CopyList& list, std::string what) {
  if (list.missing++ == 0) list.firstMissing = std::move(what);
}

void noteProblem(CopyReport& report, const std::string& problem) {
  if (report.firstProblem.empty()) report.firstProblem = problem;
}

}  // namespace

std::string copyReportText(const CopyReport& report) {
  // Indexed by the numeric value of State, so the names must stay in the enum's order.
  static constexpr const char* kStates[] = {"done", "cancelled", "refused", "failed"};
  core::FieldWriter text;
  text.add('s', kStates[static_cast<int>(report.state)])
      .add('n', core::formatD(static_cast<long long>(report.copied)))
      .add('m', core::formatD(static_cast<long long>(report.listed)))
      .add('x', core::formatD(static_cast<long long>(report.missing)))
      .add('f', core::formatD(static_cast<long long>(report.failed)))
      .add('r', core::withoutFieldSeparators(report.firstProblem));
  return std::move(text).text();
}

std::string unwritableFolderReason(const std::string& folder) {
  // An empty or relative folder would put the copies at the root of the file system or in
  // whatever folder the program happens to run in.
  if (!platform::isFullPath(folder)) return "the destination \"" + folder + "\" is not a full path";
  if (std::string problem = platform::folderProblem(folder); !problem.empty()) return problem;
  if (const int error = platform::probeFileCreation(folder); error != 0) {
    return "nothing can be written in " + folder + ": " + std::strerror(error);
  }
  return {};
}

CopyList collectCopyList(TrackLibrary& library, std::string_view order) {
  CopyList list;
  core::TextSplitter splitter{std::string(order), ","};
  std::string piece;
  while (splitter.nextToken(piece)) {
    ++list.listed;
    const std::int64_t id = core::readWhole(piece);
    LibraryQuery row = library.query("SELECT LastPath FROM tracks WHERE id = ?1", {id});
    if (row.atEnd()) {
      countMissing(list,
                   "track " + core::formatD(static_cast<long long>(id)) + " is not in the library");
      continue;
    }
    std::string path = row.textOrEmpty(0);
    const auto size = platform::regularFileSize(path);
    if (!size) {
      countMissing(list, path);
      continue;
    }
    list.totalBytes += *size;
    // An id listed twice is added twice: its file is copied under two numbers and its size counts
    // twice in the total.
    list.paths.push_back(std::move(path));
  }
  return list;
}

std::string copyDestination(std::string_view folder, int number, std::string_view sourcePath) {
  const std::size_t slash = platform::lastFolderSeparator(sourcePath);
  const std::string_view name =
      slash == std::string_view::npos ? sourcePath : sourcePath.substr(slash + 1);
  char prefix[32];
  // At least three digits keep the names sorting in play order up to 999: number 7 with source
  // /music/a.mp3 gives 007_a.mp3, and 1000 gives 1000_a.mp3. Any int fits the 32-byte buffer.
  std::snprintf(prefix, sizeof prefix, "%.3d_", number);
  std::string destination(folder);
  destination += platform::folderSeparator();
  destination += prefix;
  destination += name;
  return destination;
}

int copyPercent(std::uint64_t done, std::uint64_t total) {
  // The early return also keeps the division below from seeing a zero total. Since that division
  // rounds down, 199 of 200 bytes gives 99, and 100 is reached only when nothing is left.
  if (total == 0 || done >= total) return 100;
  // done * 100 needs more than 64 bits once done passes 2^64 / 100 bytes.
  __extension__ using Wide = unsigned __int128;
  return static_cast<int>(static_cast<Wide>(done) * 100 / total);
}

CopyReport copyPlaylistFiles(const CopyList& list, std::string_view folder,
                             const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                             std::size_t chunkSize) {
  CopyReport report;
  ByteCounters bytes;
  bytes.total = list.totalBytes;
  int number = 0;
  for (const auto& source : list.paths) {
    // Numbers count the files in the list, not the ids: if the second of three ids is missing, the
    // third track is still copied as 002_.
    ++number;
    const std::string destination = copyDestination(folder, number, source);
    const auto progress = [&](std::uint64_t copied) {
      if (cancel) {
        sendProgress(CopyStage::cancelled, 0);
        return platform::CopyDecision::stop;
      }
      // With total 400, finished 100 and 100 bytes copied of the current file, done is 200 and the
      // record says 50 percent.
      bytes.done = bytes.finished + copied;
      sendProgress(CopyStage::copying, copyPercent(bytes.done, bytes.total));
      return platform::CopyDecision::proceed;
    };
    const platform::CopyResult result =
        platform::copyFile(source, destination, progress, chunkSize);
    if (result.outcome == platform::CopyOutcome::failed) {
      platform::logWarning("playlist copy: file passed over: ", result.error);
      ++report.failed;
      noteProblem(report, result.error);
    }
    if (result.outcome == platform::CopyOutcome::copied) ++report.copied;
    // Also catches a flag set after the file's last progress call, in which case no cancelled
    // record was sent.
    if (cancel) {
      report.state = CopyReport::State::cancelled;
      return report;
    }
    // The last value the callback stored becomes the base for the next file; a copy that made no
    // progress call leaves the base unchanged.
    bytes.finished = bytes.done;
  }
  return report;
}

CopyReport copyPlaylist(TrackLibrary& library, const std::string& arguments,
                        const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                        std::size_t chunkSize) {
  CopyReport report;
  try {
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    const std::string& folder = args['p'];
    core::TextSplitter pieces{args['o'], ","};
    // Counted before the folder is checked, so a refused run still reports how many tracks were
    // asked for.
    for (std::string piece; pieces.nextToken(piece);) ++report.listed;
    if (std::string refusal = unwritableFolderReason(folder); !refusal.empty()) {
      platform::logWarning("playlist copy refused: ", refusal);
      report.state = CopyReport::State::refused;
      report.firstProblem = std::move(refusal);
      return report;
    }
    // What an earlier run that was killed left half-written there goes first.
    if (const std::size_t stale = platform::removeStaleWorkFiles(folder); stale > 0) {
      platform::logInfo("playlist copy: removed ", stale, " partial copies an earlier run left");
    }
    const CopyList list = collectCopyList(library, args['o']);
    const CopyReport copied = copyPlaylistFiles(list, folder, cancel, sendProgress, chunkSize);
    report.state = copied.state;
    report.copied = copied.copied;
    report.failed = copied.failed;
    report.missing = list.missing;
    // Missing files were found before any copy began, so they come first as the problem to show.
    report.firstProblem = list.missing > 0 ? list.firstMissing : copied.firstProblem;
  } catch (const std::exception& e) {
    platform::logError("playlist copy stopped: ", e.what());
    report.state = CopyReport::State::failed;
    report.firstProblem = std::string("the library could not be read: ") + e.what();
  }
  return report;
}

void runPlaylistCopyWorker(TrackLibrary& library, const std::string& arguments,
                           const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                           std::size_t chunkSize) {
  copyPlaylist(library, arguments, cancel, sendProgress, chunkSize);
  sendProgress(CopyStage::ended, 100);
}

}  // namespace pulsewright::library
