#pragma once
// The library commands that deal with playlist files and saved playlists beyond the first set:
// updatePlaylist, exportPlaylist and planDeviceCopy (fields and replies in docs/protocol.md).
// All run on the window thread and answer at once; library/library_commands.h installs them.

#include <string>

#include "core/host.h"
#include "library/track_library.h"

namespace pulsewright::library {

// The start of exportPlaylist's error for a file that is there and r is not "1": the page asks
// the user and sends the command again with r "1".
inline constexpr const char* kExportExists = "the playlist file already exists";

// Command exportPlaylist: writes the M3U8 file (library/m3u8_writer.h) and replies what it wrote.
// Only a playlist file (".m3u8" or ".m3u", not a name of the program's work files) is written,
// and one that exists is replaced only with r "1". Raises std::invalid_argument for a file that
// is not a full path or not a playlist file's name, std::runtime_error for a file that exists
// (kExportExists) or cannot be written (nothing is left half-written).
std::string exportPlaylist(TrackLibrary& library, const std::string& arguments);

// Installation, before the window thread starts.
void installPlaylistFileCommands(core::Host& host, TrackLibrary& library);

}  // namespace pulsewright::library
