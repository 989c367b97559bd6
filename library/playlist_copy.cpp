#include "library/playlist_copy.h"

#include <cstdio>
#include <exception>

#include "core/c_format.h"
#include "core/field_record.h"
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

}  // namespace

CopyList collectCopyList(TrackLibrary& library, std::string_view order) {
  CopyList list;
  core::TextSplitter splitter{std::string(order), ","};
  std::string piece;
  while (splitter.nextToken(piece)) {
    LibraryQuery row = library.query("SELECT LastPath FROM tracks WHERE id = ?1",
                                     {std::int64_t{core::readWhole(piece)}});
    if (row.atEnd()) continue;
    std::string path = row.textOrEmpty(0);
    const auto size = platform::regularFileSize(path);
    if (!size) continue;
    list.totalBytes += *size;
    list.paths.push_back(std::move(path));
  }
  return list;
}

std::string copyDestination(std::string_view folder, int number, std::string_view sourcePath) {
  const std::size_t slash = sourcePath.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? sourcePath : sourcePath.substr(slash + 1);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%.3d_", number);
  std::string destination(folder);
  destination += '/';
  destination += prefix;
  destination += name;
  return destination;
}

int copyPercent(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) return 100;
  // done * 100 needs more than 64 bits once done passes 2^64 / 100 bytes.
  __extension__ typedef unsigned __int128 Wide;
  return static_cast<int>(static_cast<Wide>(done) * 100 / total);
}

void copyPlaylistFiles(const CopyList& list, std::string_view folder,
                       const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                       std::size_t chunkSize) {
  ByteCounters bytes;
  bytes.total = list.totalBytes;
  int number = 0;
  for (const auto& source : list.paths) {
    ++number;
    const std::string destination = copyDestination(folder, number, source);
    const auto progress = [&](std::uint64_t copied) {
      if (cancel) {
        sendProgress(CopyStage::cancelled, 0);
        return platform::CopyDecision::stop;
      }
      bytes.done = bytes.finished + copied;
      sendProgress(CopyStage::copying, copyPercent(bytes.done, bytes.total));
      return platform::CopyDecision::proceed;
    };
    const platform::CopyResult result = platform::copyFile(source, destination, progress, chunkSize);
    if (result.outcome == platform::CopyOutcome::failed) {
      platform::logWarning("playlist copy: file passed over: ", result.error);
    }
    if (cancel) return;
    bytes.finished = bytes.done;
  }
}

void runPlaylistCopyWorker(TrackLibrary& library, const std::string& arguments,
                           const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
                           std::size_t chunkSize) {
  try {
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    const std::string& folder = args['p'];
    // An empty or relative folder would put the copies at the root of the file system or in
    // whatever folder the program happens to run in.
    if (folder.empty() || folder.front() != '/') {
      platform::logWarning("playlist copy: destination is not a full path: \"", folder, "\"");
    } else {
      // What an earlier run that was killed left half-written there goes first.
      if (const std::size_t stale = platform::removeStalePartialCopies(folder); stale > 0) {
        platform::logInfo("playlist copy: removed ", stale, " partial copies an earlier run left");
      }
      const CopyList list = collectCopyList(library, args['o']);
      copyPlaylistFiles(list, folder, cancel, sendProgress, chunkSize);
    }
  } catch (const std::exception& e) {
    platform::logError("playlist copy stopped: ", e.what());
  }
  sendProgress(CopyStage::ended, 100);
}

}  // namespace pulsewright::library
