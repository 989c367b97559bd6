#pragma once
// Playlist files in the extended M3U form, UTF-8 ("M3U8"), as players and phones read them:
//   #EXTM3U
//   #EXTINF:<seconds>,<artist> - <title>
//   <path>
// one pair of lines per entry, "\n" line ends. A path below the playlist file's folder is
// written relative to it ("Run.mp3", "sub/Run.mp3"); any other path stays absolute. Seconds are
// whole, -1 when unknown. Line breaks in artist or title become blanks. A relative path that starts
// with "#" (which every player reads as a comment) is written "./#1 Hit.mp3"; a path holding a
// line feed or carriage return cannot be one line and is left out and reported.
//
// File names on Linux are bytes: a path that is not valid UTF-8 is written with its bytes intact
// (a player on this machine still finds it) and reported to the caller.
//
// Threads: any.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/track_library.h"

namespace pulsewright::library {

struct PlaylistEntry {
  std::string path;           // full path of the audio file
  std::int64_t seconds = -1;  // play length; -1 or 0 when unknown
  std::string artist;
  std::string title;
};

struct M3u8Text {
  std::string text;
  std::vector<std::string> notUtf8;  // entry paths written as bytes that are not UTF-8
  std::vector<std::string> leftOut;  // entry paths no line can hold (a line break in them)
  std::size_t written = 0;           // entries in text
};

// The playlist file's text for entries, with paths relative to `folder` where they lie below it.
M3u8Text buildM3u8(const std::vector<PlaylistEntry>& entries, std::string_view folder);

// The path as the playlist file in `folder` refers to it.
std::string playlistEntryPath(std::string_view path, std::string_view folder);

// The entries of the track ids in order (split at ",", empty pieces skipped): LastPath, PlayLen,
// Artist and Title of each id's row; ids without a row are passed over and counted in missing.
// Raises CppSQLite3Exception.
std::vector<PlaylistEntry> collectPlaylistEntries(TrackLibrary& library, std::string_view order,
                                                  int* missing = nullptr);

// Writes text to path through a temporary file beside it and a rename, so a failure never
// leaves a half-written file under the name. Returns empty text, or what failed.
std::string writeFileAtomically(const std::string& path, std::string_view text);

// The paths of the entries of an M3U8 file's text, made absolute against `folder`; lines
// starting with "#" and empty lines are passed over, a leading "./" is dropped.
std::vector<std::string> readM3u8Paths(std::string_view text, std::string_view folder);

}  // namespace pulsewright::library
