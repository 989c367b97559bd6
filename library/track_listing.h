#pragma once
// The whole track library for the page in a few large notifications, and the removal of tracks
// the page no longer wants (files that have gone).
//
// listTracks starts a worker that reads every row of `tracks` in id order and hands them to the
// page in batches through onTrackList, each sent and waited for like any notification (the next
// batch is read meanwhile);
// cancelListTracks stops it before its next batch; removeTracks deletes rows at once. The batch's
// text and the fields are in docs/protocol.md ("listTracks").

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "library/row_sink.h"
#include "library/track_library.h"

namespace pulsewright::library {

// A batch of 2,000 rows is about 250 kB: large enough that 100,000 rows take 50 round trips to
// the page, small enough that the page parses one in a few milliseconds and stays responsive.
inline constexpr std::size_t kDefaultListBatch = 2000;
inline constexpr std::size_t kMaxListBatch = 20000;

struct ListRequest {
  std::string request;  // echoed as field r of every batch
  std::size_t batchRows = kDefaultListBatch;
};

ListRequest readListRequest(std::string_view arguments);

// Hands every track row to sendBatch in batches (see above); the last call carries "|x1". The
// cancel flag is looked at before each batch. A library failure ends the run with a last batch
// carrying "|e". Any thread; the worker's body.
void sendTrackList(TrackLibrary& library, const ListRequest& request,
                   const std::atomic<bool>& cancel, const RowSink& sendBatch);

// Command removeTracks, window thread. Raises CppSQLite3Exception; nothing is removed then.
void removeTracks(TrackLibrary& library, std::string_view arguments);

}  // namespace pulsewright::library
