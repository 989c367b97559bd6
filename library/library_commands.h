#pragma once
// The track library's page commands and the handlers of its three notification messages.
//
// Commands (window thread): addTrack, updateTrackBPM, savePlaylist, removePlaylist do their work
// at once and reply empty text; a library failure raises, which the command bridge turns into an
// "Error: " reply. findMatchingBPM, playlistSearch and copyPlaylist start a worker with its own
// copy of the argument text and reply empty text; cancelMatchBPM, cancelPlaylistSearch and
// cancelCopyPlaylist set their cancel flag.
//
// Messages (handled on the window thread): 1134 onMatchBPM / onMatchBPMDone, 1135
// onCopyProgress ("|c%d|p%d"), 1136 onMatchPlaylist (a row, or "|x1" after the last).
//
// Added for large libraries (see library/track_listing.h): listTracks starts a worker that sends
// every track in batches to onTrackList (message 1260, sent); cancelListTracks stops it;
// removeTracks deletes rows by id at once and replies empty text.
//
// The library must stay open until every worker has been joined.

#include <cstddef>
#include <functional>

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

// Installation, before the window thread starts.
void installLibraryCommands(core::Host& host, TrackLibrary& library);
void installLibraryCommands(core::Host& host, TrackLibrary& library, LibraryCommandOptions options);

}  // namespace pulsewright::library
