/*
 * Stores, changes, deletes and searches rows of the playlists table, taking each command's
 * arguments as one field record. A search splits its keywords, wraps each as a LIKE pattern, binds
 * them to a statement built for that many keywords, and passes each row on as text until the rows
 * end, the flag is set or the receiver declines.
 */
#include "library/playlists.h"

#include <exception>
#include <stdexcept>

#include "core/c_format.h"
#include "core/field_record.h"
#include "platform/log.h"

namespace pulsewright::library {

namespace {

// playlistRowText reads these columns by position, so a change of order here must be made there
// too.
constexpr const char* kSelectPlaylists =
    "SELECT id, Name, Genre, Description, PlayLen, TracksOrder FROM playlists";

// One numbered parameter per keyword, used for all three columns. The pattern is "%" keyword
// "%" with the keyword's own "%" and "_" left as wildcards.
std::string searchStatement(std::size_t keywordCount) {
  std::string statement = kSelectPlaylists;
  // Parameters count from 1, as SQLite numbers them. Two keywords give "WHERE Name LIKE ?1 OR
  // Genre LIKE ?1 OR Description LIKE ?1 OR Name LIKE ?2" and so on, while none leaves out the
  // WHERE and selects the whole table.
  for (std::size_t i = 1; i <= keywordCount; ++i) {
    const std::string parameter = "?" + std::to_string(i);
    statement += i == 1 ? " WHERE " : " OR ";
    statement += "Name LIKE " + parameter + " OR Genre LIKE " + parameter +
                 " OR Description LIKE " + parameter;
  }
  return statement;
}

std::string playlistRowText(const LibraryQuery& row) {
  core::FieldWriter writer;
  writer.add('i', row.textOrEmpty(0))
      .add('n', row.textOrEmpty(1))
      .add('g', row.textOrEmpty(2))
      .add('d', row.textOrEmpty(3))
      .add('l', row.textOrEmpty(4))
      .add('o', row.textOrEmpty(5));
  return std::move(writer).text();
}

}  // namespace

void savePlaylist(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  // PlayLen is bound as text, as the page sent it: the column's integer affinity stores "200"
  // as the integer 200 and keeps text that is no number as text.
  library.execute(
      "INSERT INTO playlists (Name,Genre,Description,PlayLen,TracksOrder,Submitted) "
      "VALUES (?1,?2,?3,?4,?5,0)",
      {args['n'], args['g'], args['d'], args['t'], args['o']});
}

void updatePlaylist(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const std::int32_t id = core::readWhole(args['i']);
  const int changed = library.execute(
      "UPDATE playlists SET Name = ?1, Genre = ?2, Description = ?3, PlayLen = ?4, TracksOrder = ?5, "
      "Submitted = 0 WHERE id = ?6",
      {args['n'], args['g'], args['d'], args['t'], args['o'], std::int64_t{id}});
  // SQLite counts a matched row as changed even when the new values equal the old ones, so 0 means
  // that no row has this id.
  if (changed == 0) {
    throw std::invalid_argument("no saved playlist has the number " + core::formatD(id));
  }
}

void removePlaylist(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  // The number of deleted rows is not looked at, so removing the same playlist twice raises
  // nothing.
  library.execute("DELETE FROM playlists WHERE id = ?1",
                  {std::int64_t{core::readWhole(args['i'])}});
}

// For example, "rock,,jazz" gives "rock" and "jazz".
std::vector<std::string> splitKeywords(std::string_view keywords) {
  std::vector<std::string> result;
  core::TextSplitter splitter{std::string(keywords), ","};
  std::string keyword;
  while (splitter.nextToken(keyword)) result.push_back(keyword);
  return result;
}

void sendMatchingPlaylists(TrackLibrary& library, const std::vector<std::string>& keywords,
                           const std::atomic<bool>& cancel, const RowSink& sendRow) {
  std::vector<std::string> patterns;
  patterns.reserve(keywords.size());
  // The keyword "run" becomes "%run%". It is bound as a value and not put into the statement, so a
  // quote in it cannot break the SQL.
  for (const auto& keyword : keywords) patterns.push_back("%" + keyword + "%");
  std::vector<SqlValue> params(patterns.begin(), patterns.end());
  LibraryQuery row = library.query(searchStatement(patterns.size()), params);
  while (!row.atEnd()) {
    if (cancel) return;
    // A refused row ends the search quietly, without an exception.
    if (!sendRow(playlistRowText(row))) return;
    row.next();
  }
}

void runPlaylistSearchWorker(TrackLibrary& library, const std::string& arguments,
                             const std::atomic<bool>& cancel, const RowSink& sendRow,
                             const EndSink& sendEnd) {
  try {
    // Parsed inside the try, so that a failure here is also logged and followed by sendEnd.
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    sendMatchingPlaylists(library, splitKeywords(args['k']), cancel, sendRow);
  } catch (const std::exception& e) {
    platform::logError("playlist search stopped: ", e.what());
  }
  sendEnd();
}

}  // namespace pulsewright::library
