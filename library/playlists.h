#pragma once
// Playlists: stored by savePlaylist, deleted by removePlaylist, found by keywords in a worker that
// hands each match to the page and ends every run with the end marker "|x1".
//
// Row text: "|i" id, "|n" Name, "|g" Genre, "|d" Description, "|l" PlayLen, "|o" TracksOrder;
// NULL columns as empty text.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/row_sink.h"
#include "library/track_library.h"

namespace pulsewright::library {

inline constexpr const char* kPlaylistEndMarker = "|x1";

// Command savePlaylist, window thread. Arguments: n name, g genre, d description, t play length,
// o track order. Stores one row with Submitted 0; nothing is trimmed, saving twice stores two
// rows. The play length is stored as the column's integer affinity makes of the text.
void savePlaylist(TrackLibrary& library, std::string_view arguments);

// Command updatePlaylist, window thread. Arguments: i = the playlist's id, then n, g, d, t, o as
// savePlaylist takes them. Replaces the five values of that row and sets Submitted back to 0, so
// the changed playlist is sent again. Raises std::invalid_argument when no playlist has that id.
void updatePlaylist(TrackLibrary& library, std::string_view arguments);

// Command removePlaylist, window thread. Argument i = the playlist's id, read as a whole number;
// an id that names no playlist deletes nothing.
void removePlaylist(TrackLibrary& library, std::string_view arguments);

// The keywords of k: split at ",", empty pieces skipped, nothing trimmed (a blank after a comma
// starts the next keyword).
std::vector<std::string> splitKeywords(std::string_view keywords);

// Hands every playlist whose Name, Genre or Description contains one of the keywords (SQL LIKE:
// ASCII case ignored, "%" and "_" in a keyword are wildcards) to sendRow; with no keyword every
// playlist. Any number of keywords. The cancel flag is looked at before each row. Raises
// CppSQLite3Exception, and std::invalid_argument for a keyword longer than SQLite's LIKE takes.
// Any thread.
void sendMatchingPlaylists(TrackLibrary& library, const std::vector<std::string>& keywords,
                           const std::atomic<bool>& cancel, const RowSink& sendRow);

// Delivers the search's end marker: kPlaylistEndMarker, or searchEndMarker after a failure.
using SearchEndSink = std::function<void(std::string_view marker)>;

// The end marker of a failed search: "|x1|e<why>" (an ADDED field; "|" in why made ":").
std::string searchEndMarker(std::string_view failure);

// The search worker's body (argument k): sends the rows and always ends with sendEnd (the end
// marker, carrying the reason when the search failed; the failure is logged too). The command
// clears the cancel flag before starting it. Worker thread.
void runPlaylistSearchWorker(TrackLibrary& library, const std::string& arguments,
                             const std::atomic<bool>& cancel, const RowSink& sendRow,
                             const SearchEndSink& sendEnd);

}  // namespace pulsewright::library
