#pragma once
// The library subsystem's plug-in: its page commands, the handlers of its window messages
// (library/library_messages.h) and its cancel flags. Every command, its fields and its reply, and
// every page function it calls are in docs/protocol.md.
//
// Threads: the commands and the handlers run on the window thread; matching, playlist search,
// playlist copy and the track listing run on host workers, each with its own copy of the argument
// text. A library failure in a command raises, which the command bridge turns into an "Error: "
// reply. The library must stay open until every worker has been joined.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/host.h"
#include "library/track_library.h"
#include "platform/file_copy.h"

namespace pulsewright::library {

struct LibraryCommandOptions {
  // Bytes per chunk of a playlist copy: how often progress is reported.
  std::size_t copyChunkSize = platform::kDefaultCopyChunk;
  // Runs on the copy worker right after each progress record has been posted. Tests use it to
  // wait until the page has seen the record before the copy goes on.
  std::function<void()> afterCopyProgress;
};

// The cancel flags of the library's workers: set on the window thread (and by the host's
// cancelAll), read by the workers. The host's cancelAll sets every one.
struct CancelFlags {
  std::atomic<bool> match{false};
  std::atomic<bool> search{false};
  // A playlist copy, and the scan subsystem's device copy, which cancelCopyPlaylist stops too.
  std::atomic<bool> copy{false};

  void setAll() { match = search = copy = true; }
};

// Installation, before the window thread starts. Returns the flags, which the workers and the
// host share; the scan subsystem takes the copy flag (copyCancelFlag).
std::shared_ptr<CancelFlags> install(core::Host& host, TrackLibrary& library,
                                     const LibraryCommandOptions& options = {});

// The copy flag of flags, kept alive with them.
inline std::shared_ptr<std::atomic<bool>> copyCancelFlag(const std::shared_ptr<CancelFlags>& flags) {
  return {flags, &flags->copy};
}

}  // namespace pulsewright::library
