#pragma once
// The library commands that deal with playlist files and saved playlists beyond the first set:
// updatePlaylist, exportPlaylist and planDeviceCopy (fields and replies in docs/protocol.md).
// All run on the window thread and answer at once; library/library_commands.h installs them.

#include <string>

#include "core/host.h"
#include "library/track_library.h"

namespace pulsewright::library {

// Command exportPlaylist: writes the M3U8 file (library/m3u8_writer.h) and replies what it wrote.
// Raises std::invalid_argument for a file that is not a full path, std::runtime_error when the
// file cannot be written (nothing is left half-written).
std::string exportPlaylist(TrackLibrary& library, const std::string& arguments);

// Installation, before the window thread starts.
void installPlaylistFileCommands(core::Host& host, TrackLibrary& library);

}  // namespace pulsewright::library
