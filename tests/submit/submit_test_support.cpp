/*
 * Sets up the database rows the submission tests start from, reads back what a submission changed,
 * and judges a ZIP archive with an independent reader. A test opens a library in its own folder,
 * inserts rows through bound SQL parameters and keeps the returned ids to query Submitted later.
 * The archive check instead leaves C++ and lets Python's zipfile decide, passing its verdict back
 * as an exit status.
 */
#include "tests/submit/submit_test_support.h"

#include "tests/support/temp_dir.h"

namespace pulsewright::test {

std::unique_ptr<library::TrackLibrary> openTestLibrary(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  return library::openTrackLibrary(library::libraryPath(folder.string()));
}

// ID3MD5 and LastPath are stored as empty strings. The id is read back as the highest one in the
// table, so it belongs to this row only while no other writer inserts in between.
long long insertTrack(library::TrackLibrary& library, const TrackRow& row) {
  library.execute(
      "INSERT INTO tracks (Artist,Title,Album,Year,Genre,Detection,BPM,ID3MD5,Submitted,LastPath,"
      "PlayLen) VALUES (?1,?2,?3,?4,?5,?6,?7,'',?8,'',?9)",
      {std::string_view(row.artist), std::string_view(row.title), std::string_view(row.album),
       std::string_view(row.year), std::string_view(row.genre),
       static_cast<std::int64_t>(row.detection), row.bpm, static_cast<std::int64_t>(row.submitted),
       static_cast<std::int64_t>(row.playLen)});
  return library.queryInt("SELECT max(id) FROM tracks");
}

long long insertPlaylist(library::TrackLibrary& library, const std::string& name,
                         const std::string& genre, const std::string& description, int playLen,
                         const std::string& tracksOrder, int submitted) {
  library.execute(
      "INSERT INTO playlists (Name,Genre,Description,PlayLen,TracksOrder,Submitted) "
      "VALUES (?1,?2,?3,?4,?5,?6)",
      {std::string_view(name), std::string_view(genre), std::string_view(description),
       static_cast<std::int64_t>(playLen), std::string_view(tracksOrder),
       static_cast<std::int64_t>(submitted)});
  return library.queryInt("SELECT max(id) FROM playlists");
}

// A table name cannot be a bound parameter, so it is joined into the SQL text and must be a fixed
// name chosen by the test; the id is bound.
int submittedOf(library::TrackLibrary& library, const std::string& table, long long id) {
  const library::SqlValue params[] = {static_cast<std::int64_t>(id)};
  return library.queryInt("SELECT Submitted FROM " + table + " WHERE id=?1", params);
}

int checkArchiveWithPython(const std::filesystem::path& archive, const std::string& member,
                           const std::filesystem::path& expected) {
  // Comparing the whole name list catches missing, extra and duplicate members, and makes infos[0]
  // valid afterwards. sys.exit raises SystemExit, which the except clause does not catch, so the
  // status stays 1.
  const std::string script =
      "import sys, zipfile\n"
      "def fail(why):\n"
      "    print('archive check:', why)\n"
      "    sys.exit(1)\n"
      "try:\n"
      "    z = zipfile.ZipFile(sys.argv[1])\n"
      "    if z.testzip() is not None: fail('a damaged member')\n"
      "    infos = z.infolist()\n"
      "    if [i.filename for i in infos] != [sys.argv[2]]: fail([i.filename for i in infos])\n"
      "    if infos[0].compress_type != zipfile.ZIP_DEFLATED: fail('not deflated')\n"
      "    if z.read(infos[0]) != open(sys.argv[3], 'rb').read(): fail('other content')\n"
      "except (zipfile.BadZipFile, OSError) as error:\n"
      "    fail(error)\n";
  // The script lands beside the archive, so that folder must be writable. The paths and member
  // name sit in single quotes: spaces are fine, a single quote is not.
  const auto scriptPath = archive.parent_path() / "check_archive.py";
  writeFile(scriptPath, script);
  return runShell("python3 '" + scriptPath.string() + "' '" + archive.string() + "' '" + member +
                  "' '" + expected.string() + "'");
}

}  // namespace pulsewright::test
