#pragma once
// Helpers shared by the submission tests: a library in a temporary folder with rows made to
// order, and checks of ZIP archives by outside tools.

#include <filesystem>
#include <memory>
#include <string>

#include "library/schema.h"
#include "library/track_library.h"

namespace pulsewright::test {

struct TrackRow {
  std::string artist{}, title{}, album{}, year{}, genre{};
  int detection = 1;
  double bpm = 120;
  int playLen = 200;
  int submitted = 0;
};

// Opens (creating) <folder>/bpm.db with its tables.
std::unique_ptr<library::TrackLibrary> openTestLibrary(const std::filesystem::path& folder);
// Inserts a track; returns its id.
long long insertTrack(library::TrackLibrary& library, const TrackRow& row);
long long insertPlaylist(library::TrackLibrary& library, const std::string& name,
                         const std::string& genre, const std::string& description, int playLen,
                         const std::string& tracksOrder, int submitted = 0);
// Submitted of the row with that id in tracks or playlists.
int submittedOf(library::TrackLibrary& library, const std::string& table, long long id);

// Runs a Python check of a ZIP archive: exactly one member named `member`, deflated, whose bytes
// equal the file `expected`. Returns the script's exit status (0 = all held).
int checkArchiveWithPython(const std::filesystem::path& archive, const std::string& member,
                           const std::filesystem::path& expected);

}  // namespace pulsewright::test
