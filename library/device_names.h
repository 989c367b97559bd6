#pragma once
// File and folder names that the FAT32 and exFAT file systems of players and phones accept, for
// the copies a device copy makes.
//
// Rules: no < > : " / \ | ? * and no control character (each becomes "_"); bytes that are not
// valid UTF-8 become "_" too (the file systems store names as UTF-16); no trailing dot or blank;
// at most kMaxDeviceNameUnits UTF-16 code units and as many bytes (the limit of ext4 and most
// Linux file systems), shortened before the extension; names that
// Windows reserves for devices (CON, NUL, COM1, ...) get a leading "_".
//
// Threads: any; pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace pulsewright::library {

inline constexpr std::size_t kMaxDeviceNameUnits = 255;

// The name made safe as described above; never empty ("_" for a name with nothing left).
std::string deviceSafeName(std::string_view name);

// The number of UTF-16 code units of a UTF-8 name (an invalid byte counts as one unit).
std::size_t utf16Units(std::string_view name);

// True when every byte sequence of text is valid UTF-8.
bool isValidUtf8(std::string_view text);

// A name without the track number it starts with: two or three digits followed by blanks, "_",
// "-" or "."; or one digit followed by "_", "-" or "." ("03 Run.mp3", "1. Run.mp3", "7-Run.mp3"
// give "Run.mp3"). A single digit and a blank is kept ("2 Unlimited.mp3"), and so is a name that
// would be left with nothing but its extension.
std::string withoutTrackNumber(std::string_view name);

// The name of copy number `number` of the file sourceName: "%.3d_" + the safe name without its
// own track number ("001_Run.mp3"), within kMaxDeviceNameUnits.
std::string deviceCopyName(int number, std::string_view sourceName);

// The extension of the playlist file a device copy puts in its folder, named after the folder.
inline constexpr std::string_view kPlaylistFileExtension = ".m3u8";

// The folder of a playlist's copies: its safe name, or "Playlist" when it has none, then suffix
// (" (2)" tells apart folders whose names collide), cut so that "<folder>.m3u8" still fits
// kMaxDeviceNameUnits units and bytes.
std::string playlistFolderName(std::string_view playlistName, std::string_view suffix = {});

}  // namespace pulsewright::library
