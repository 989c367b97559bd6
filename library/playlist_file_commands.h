#pragma once
// The library commands that deal with playlist files and saved playlists beyond the first set
// (their protocol is written down in library/library_commands.h): updatePlaylist,
// exportPlaylist and planDeviceCopy. All run on the window thread and answer at once.

#include <string>

#include "core/host.h"
#include "library/track_library.h"

namespace pulsewright::library {

// Command exportPlaylist: o = track ids in play order, f = the playlist file to write (a full
// path). Writes the M3U8 file (library/m3u8_writer.h) and replies
// "|k<entries written>|m<ids without a file>|u<paths not UTF-8>|U<those paths, "\n" between>".
// Raises std::invalid_argument for a file that is not a full path, std::runtime_error when the
// file cannot be written (nothing is left half-written).
std::string exportPlaylist(TrackLibrary& library, const std::string& arguments);

// Installation, before the window thread starts.
void installPlaylistFileCommands(core::Host& host, TrackLibrary& library);

}  // namespace pulsewright::library
