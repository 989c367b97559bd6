#pragma once
// The library file's two tables, `tracks` and `playlists`, and the indexes that keep the lookups
// fast. A file made elsewhere with the same tables opens and works unchanged: only what is
// missing is created.

#include <memory>
#include <string>
#include <string_view>

#include "library/track_library.h"

namespace pulsewright::library {

// The library file's name inside the data folder.
inline constexpr const char* kLibraryFileName = "bpm.db";

// <dataDir>/bpm.db
std::string libraryPath(const std::string& dataDir);

// Creates the tables when missing (with their declared types) and the indexes on tracks(LastPath),
// tracks(ID3MD5) and tracks(BPM) when missing. Raises CppSQLite3Exception when a table is missing
// and cannot be created; indexes that cannot be created (a read-only file) are logged and
// skipped, since every statement works without them.
void ensureSchema(TrackLibrary& library);

// Opens the library file and ensures its schema. A read-only file that already holds the tables
// and indexes opens for reading. Raises CppSQLite3Exception on failure.
std::unique_ptr<TrackLibrary> openTrackLibrary(const std::string& path);

// Whether the library file holds a table of that name.
bool hasTable(TrackLibrary& library, std::string_view name);
// Raises what SQLite raises for a statement on a missing table (SQLITE_ERROR, "no such table:
// <name>") when the table is missing. For statements read through a cursor, whose failed
// preparation carries no text: they say which table is missing before trying.
void requireTable(TrackLibrary& library, std::string_view name);

}  // namespace pulsewright::library
