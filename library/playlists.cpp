#include "library/playlists.h"

#include <exception>
#include <stdexcept>

#include "core/c_format.h"
#include "core/field_record.h"
#include "json/json.h"
#include "platform/log.h"

namespace pulsewright::library {

namespace {

// playlistRowText reads these columns by position, so a change of order here must be made there
// too.
constexpr const char* kSelectPlaylists =
    "SELECT id, Name, Genre, Description, PlayLen, TracksOrder FROM playlists";

// The keywords' patterns go in as one JSON array (?1), so that any number of keywords is one
// parameter and one constant expression: a statement with a parameter and three LIKE terms per
// keyword passes SQLite's limits on parameters and expression depth at a few hundred keywords.
// The pattern is "%" keyword "%" with the keyword's own "%" and "_" left as wildcards; a
// playlist is listed once, whichever and however many keywords it matches.
constexpr const char* kSearchPlaylists =
    "SELECT id, Name, Genre, Description, PlayLen, TracksOrder FROM playlists WHERE EXISTS "
    "(SELECT 1 FROM json_each(?1) AS k WHERE Name LIKE k.value OR Genre LIKE k.value "
    "OR Description LIKE k.value)";

// SQLite refuses a LIKE pattern longer than this many bytes (SQLITE_MAX_LIKE_PATTERN_LENGTH).
constexpr std::size_t kMaxPatternBytes = 50000;

std::string patternsAsJson(const std::vector<std::string>& keywords) {
  json::JsonWriter json(json::StrayBytes::asIs);
  json.beginArray();
  for (const std::string& keyword : keywords) {
    if (keyword.size() + 2 > kMaxPatternBytes) {
      throw std::invalid_argument("a search keyword may be at most " +
                                  core::formatD(static_cast<long long>(kMaxPatternBytes - 2)) +
                                  " bytes long");
    }
    json.string("%" + keyword + "%");
  }
  json.endArray();
  return std::move(json).text();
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
  std::string patterns;
  if (!keywords.empty()) patterns = patternsAsJson(keywords);
  LibraryQuery row = keywords.empty()
                         ? library.query(kSelectPlaylists)
                         : library.query(kSearchPlaylists, {std::string_view(patterns)});
  while (!row.atEnd()) {
    if (cancel) return;
    if (!sendRow(playlistRowText(row))) return;
    row.next();
  }
}

void runPlaylistSearchWorker(TrackLibrary& library, const std::string& arguments,
                             const std::atomic<bool>& cancel, const RowSink& sendRow,
                             const SearchEndSink& sendEnd) {
  try {
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    sendMatchingPlaylists(library, splitKeywords(args['k']), cancel, sendRow);
  } catch (const std::exception& e) {
    platform::logError("playlist search stopped: ", e.what());
    // A search that failed is not one that found nothing: the page is told why.
    sendEnd(searchEndMarker(e.what()));
    return;
  }
  sendEnd(kPlaylistEndMarker);
}

std::string searchEndMarker(std::string_view failure) {
  core::FieldWriter marker;
  marker.add('x', "1").add('e', core::withoutFieldSeparators(std::string(failure)));
  return std::move(marker).text();
}

}  // namespace pulsewright::library
