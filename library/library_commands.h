#pragma once
// The track library's page commands and the handlers of its three notification messages.
//
// Commands (window thread): addTrack, updateTrackBPM, savePlaylist, removePlaylist do their work
// at once and reply empty text; a library failure raises, which the command bridge turns into an
// "Error: " reply. findMatchingBPM, playlistSearch and copyPlaylist start a worker with its own
// copy of the argument text and reply empty text; cancelMatchBPM, cancelPlaylistSearch and
// cancelCopyPlaylist set their cancel flag. Added: tempoChecks replies with the tracks whose tempo
// a person should check or that drift, one record per line; confirmTempo "|p<path>" ("looks
// right") clears a track's check and replies empty text (see tempo_checks.h for both).
//
// Messages (handled on the window thread): 1134 onMatchBPM / onMatchBPMDone, 1135
// onCopyProgress ("|c%d|p%d"), 1136 onMatchPlaylist (a row, or "|x1" after the last).
//
// Added commands (window thread, answered at once; a failure replies "Error: <command>: why"):
//   updatePlaylist |i<id>|n|g|d|t|o   replaces the saved playlist i (fields as savePlaylist) and
//                                     sets its Submitted back to 0; empty reply; an id that names
//                                     no playlist is an error. savePlaylist still always adds.
//   exportPlaylist |o<ids>|f<file>     writes an M3U8 playlist file (library/m3u8_writer.h);
//                                     replies "|k<entries>|m<ids without a file>|u<paths not
//                                     UTF-8>|U<those paths, "\n" between>"
//   planDeviceCopy |o<ids>|p<dest>|n<playlist name>   what copyPlaylistToDevice (scan/
//                                     scan_commands.h) would do, changing nothing:
//                                     "|f<folder>|l<playlist file>|n<files>|m<missing>|b<bytes
//                                     needed>|a<bytes free, empty when unknown>|s<stale copies>|S<their
//                                     names, "\n" between>" (library/device_copy.h)
// Added fields (a page that does not read them works as before):
//   the closing onCopyProgress "|c2|p100" goes on with what the run did:
//     "|s<state>|n<copied>|m<listed>|x<missing>|f<failed>|r<first problem>"
//     state done, cancelled, refused (the destination cannot take files: checked before anything
//     is copied) or failed (the library could not be read); see library/playlist_copy.h.
//   addTrack and updateTrackBPM refuse a tempo that is not a number from 0 to 1000 BPM with an
//   "Error: " reply and write nothing.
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
