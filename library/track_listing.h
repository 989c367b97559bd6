#pragma once
// The whole track library for the page in a few large notifications, and the removal of tracks
// the page no longer wants (files that have gone).
//
// listTracks |r<request>|n<rows per batch>
//   Starts a worker that reads every row of `tracks` in id order and hands them to the page in
//   batches through onTrackList, each sent and waited for like any notification. One batch:
//     "|r<request>|n<rows so far>|x<0, or 1 on the last batch>" followed by the batch's rows, each
//     "|i<id>|a<Artist>|t<Title>|b<BPM>|p<LastPath>|l<PlayLen>|d<Detection>" (NULL as empty text).
//   A row always begins with its "|i" field, which is how a reader finds where the next row starts.
//   "|" inside a stored value is written as ":" so no value can start a field or a row of its own.
//   Every run ends with exactly one batch carrying "|x1" (empty when the library is empty, the run
//   was cancelled or the library failed; then also "|e<reason>" on failure, "|c1" on cancel).
//   n defaults to kDefaultListBatch and is kept within 1..kMaxListBatch.
// cancelListTracks: the listing under way stops before its next batch.
// removeTracks |l<id>,<id>,...  Deletes those rows of `tracks` (ids read as whole numbers, in one
//   statement); replies empty text. Playlists that name a removed id keep the id (a page shows
//   such an entry as not in the library).

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "library/row_sink.h"
#include "library/track_library.h"

namespace pulsewright::library {

// The window message that carries one batch to onTrackList (sent; text = the batch).
inline constexpr unsigned kTrackListBatchMessage = 1260;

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
