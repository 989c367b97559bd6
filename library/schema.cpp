#include "library/schema.h"

#include <sqlite3.h>

#include "platform/log.h"

namespace pulsewright::library {

namespace {

// Declared types as every installed bpm.db has them: `id` is the row id of both tables,
// `Submitted` has integer affinity (so '0' and 0 both store the integer 0) and `BPM` holds numbers.
constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS tracks ("
    "id INTEGER PRIMARY KEY, Artist TEXT, Title TEXT, Album TEXT, Year TEXT, Genre TEXT, "
    "Detection INTEGER, BPM REAL, ID3MD5 TEXT, Submitted INTEGER, LastPath TEXT, PlayLen INTEGER);"
    "CREATE TABLE IF NOT EXISTS playlists ("
    "id INTEGER PRIMARY KEY, Name TEXT, Genre TEXT, Description TEXT, PlayLen INTEGER, "
    "TracksOrder TEXT, Submitted INTEGER);";

// LastPath: the folder scan's and updateTrackBPM's key. ID3MD5: the tempo request's key.
// BPM: matching selects a narrow tempo range out of the whole library.
constexpr const char* kCreateIndexes =
    "CREATE INDEX IF NOT EXISTS tracks_LastPath ON tracks(LastPath);"
    "CREATE INDEX IF NOT EXISTS tracks_ID3MD5 ON tracks(ID3MD5);"
    "CREATE INDEX IF NOT EXISTS tracks_BPM ON tracks(BPM);";

constexpr const char* kCountTables =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('tracks', 'playlists')";
constexpr const char* kCountIndexes =
    "SELECT count(*) FROM sqlite_master "
    "WHERE type = 'index' AND name IN ('tracks_LastPath', 'tracks_ID3MD5', 'tracks_BPM')";

}  // namespace

std::string libraryPath(const std::string& dataDir) {
  if (dataDir.empty()) return kLibraryFileName;
  return dataDir.back() == '/' ? dataDir + kLibraryFileName : dataDir + "/" + kLibraryFileName;
}

void ensureSchema(TrackLibrary& library) {
  // Look before creating: a read-only file that already has its tables must still open.
  if (library.queryInt(kCountTables) != 2) library.execute(kCreateTables);
  if (library.queryInt(kCountIndexes) == 3) return;
  try {
    library.execute(kCreateIndexes);
  } catch (const CppSQLite3Exception& e) {
    // A read-only library without our indexes still answers every statement, only slower.
    platform::logWarning("library indexes could not be created, lookups will be slow: ",
                         e.message());
  }
}

std::unique_ptr<TrackLibrary> openTrackLibrary(const std::string& path) {
  auto library = std::make_unique<TrackLibrary>();
  library->open(path);
  ensureSchema(*library);
  return library;
}

bool hasTable(TrackLibrary& library, std::string_view name) {
  const SqlValue params[] = {name};
  return library.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                          params) > 0;
}

void requireTable(TrackLibrary& library, std::string_view name) {
  if (!hasTable(library, name))
    throw CppSQLite3Exception(SQLITE_ERROR, "no such table: " + std::string(name));
}

}  // namespace pulsewright::library
