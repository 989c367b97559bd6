#pragma once
// The page commands of tempo tags and device copies, part of the scan subsystem
// (scan/scan_commands.h): takeTagTempo, writeTempoTag, tagWriteSetting, setTagWriteSetting,
// copyPlaylistToDevice, and the handler of the device copy's report message. Their fields and
// replies are in docs/protocol.md. The commands run on the window thread; the device copy on a
// host worker.

#include <atomic>
#include <memory>
#include <string>

#include "core/host.h"
#include "library/track_library.h"

namespace pulsewright::scan {

// "1" lets writeTempoTag change the user's own files; anything else (the default) refuses.
inline constexpr const char* kWriteTagsSetting = "Software\\Kestrelune\\Pulsewright\\WriteTags";

// The library's tempo for a file, for both commands below: the tempo stored under the identity of
// its tags (as the tempo request looks it up), else the one stored for its exact path. So a copy
// of a known track has that track's tempo: takeTagTempo refuses it, writeTempoTag writes it.
//
// Command takeTagTempo. Stores the tempo in the file's tag as a tempo given by the page
// (Detection 2) when the library has no tempo for the file. Raises
// std::runtime_error, naming the reason, when the file has no usable tag tempo or the library
// already has one (a tag never replaces it).
std::string takeTagTempo(core::Host& host, library::TrackLibrary& library,
                         const std::string& arguments);

// Command writeTempoTag. Writes the library's tempo for the file into its tag
// (scan/tag_tempo.h). Raises std::runtime_error when the setting is off, the library has no tempo
// for the path, or the write fails (the file is then unchanged).
std::string writeTempoTag(core::Host& host, library::TrackLibrary& library,
                          const std::string& arguments);

// Installation, before the window thread starts. copyCancel is the library's copy flag, which
// copyPlaylistToDevice clears and cancelCopyPlaylist sets.
void installTagTempoCommands(core::Host& host, library::TrackLibrary& library,
                             const std::shared_ptr<std::atomic<bool>>& copyCancel);

}  // namespace pulsewright::scan
