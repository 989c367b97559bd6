#pragma once
// The page commands of tempo tags and device copies (their protocol is written down in
// scan/scan_commands.h): takeTagTempo, writeTempoTag, tagWriteSetting, setTagWriteSetting,
// copyPlaylistToDevice, and the handler of message 1270 (onDeviceCopyDone).

#include <string>

#include "core/host.h"
#include "library/track_library.h"

namespace pulsewright::scan {

// "1" lets writeTempoTag change the user's own files; anything else (the default) refuses.
inline constexpr const char* kWriteTagsSetting = "Software\\Kestrelune\\Pulsewright\\WriteTags";

// Command takeTagTempo, window thread. Argument p = path. Stores the tempo in the file's tag as a
// tempo given by the page (Detection 2) when the library has no tempo for the file, by path or by
// identity; replies "|b<tempo, %f>". Raises std::runtime_error, naming the reason, when the file
// has no usable tag tempo or the library already has one (a tag never replaces it).
std::string takeTagTempo(core::Host& host, library::TrackLibrary& library, const std::string& arguments);

// Command writeTempoTag, window thread. Argument p = path. Writes the library's tempo for that
// path into the file's tag (scan/tag_tempo.h); empty reply. Raises std::runtime_error when the
// setting is off, the library has no tempo for the path, or the write fails (the file is then
// unchanged).
std::string writeTempoTag(core::Host& host, library::TrackLibrary& library, const std::string& arguments);

// Installation, before the window thread starts.
void installTagTempoCommands(core::Host& host, library::TrackLibrary& library);

}  // namespace pulsewright::scan
