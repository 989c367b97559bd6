/*
 * Stores and looks up the tempo records of the `tracks` table. A tag record becomes a `TrackRow`
 * through `rowFromTags`, the caller adds tempo, path and length, and `insertTrack` writes it.
 * Tempos that arrive as command text or from a tag pass `givenTempo` before the first write, so a
 * refused one changes nothing. Changes to existing rows go by `LastPath`, and `tag_tempos`
 * remembers beside them which tempos came from a file's tag, so code that changes a tempo must
 * keep both tables in step.
 */
#include "library/track_records.h"

#include <cmath>

#include "core/c_format.h"
#include "core/field_record.h"
#include "core/track_identity.h"
#include "library/schema.h"
#include "library/tempo_source.h"

namespace pulsewright::library {

namespace {

// Eleven columns but ten parameters: Submitted is the literal 0, so LastPath is ?9 and PlayLen
// ?10. The value list in `insertTrack` must keep this order.
constexpr const char* kInsertTrack =
    "INSERT INTO tracks (Artist,Title,Album,Year,Genre,Detection,BPM,ID3MD5,Submitted,LastPath,"
    "PlayLen) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,0,?9,?10)";

struct TrackRow {
  std::string artist;
  std::string title;
  std::string album;
  std::string year;
  std::optional<std::string> genre;  // absent: left NULL
  Detection detection = Detection::given;
  double bpm = 0.0;
  std::optional<std::string> identity;  // absent: left NULL (a record without a tag identity)
  std::string lastPath;
  std::int64_t playLength = 0;
};

// An absent genre or identity is bound as SQL NULL, an empty one as empty text. No lookup is made
// for a row with the same path; `storeTagTempo` does that itself.
void insertTrack(TrackLibrary& library, const TrackRow& row) {
  const SqlValue genre = row.genre ? SqlValue(std::string_view(*row.genre)) : SqlValue(nullptr);
  const SqlValue identity =
      row.identity ? SqlValue(std::string_view(*row.identity)) : SqlValue(nullptr);
  library.execute(kInsertTrack, {row.artist, row.title, row.album, row.year, genre,
                                 std::int64_t{static_cast<int>(row.detection)}, row.bpm, identity,
                                 row.lastPath, row.playLength});
}

// A tag value as stored: white space trimmed from both ends. (The identity takes the same value
// with its quotes doubled, which core::trackIdentity does.)
TrackRow rowFromTags(std::string_view tagRecord) {
  // Fills only the tag texts and the identity. Genre stays absent, and tempo, path and length keep
  // their defaults until the caller sets them.
  const core::FieldRecord tags = core::parseFieldRecord(tagRecord);
  TrackRow row;
  row.artist = core::trimCSpace(tags['a']);
  row.title = core::trimCSpace(tags['t']);
  row.album = core::trimCSpace(tags['A']);
  row.year = core::trimCSpace(tags['y']);
  // Every record without a tag identity would share the digest of empty text, and so each
  // other's tempo: such a row is stored without one and found by its path.
  if (core::hasTagIdentity(tagRecord)) row.identity = core::trackIdentity(tagRecord);
  return row;
}

}  // namespace

double sixDecimals(double value) { return core::readDecimal(core::formatF(value)); }

namespace {

// What a tempo field may hold: one decimal number from 0 to kMaxGivenTempo, blanks around it
// aside. Words (nan, inf), trailing text ("12abc") and out-of-range numbers are refused rather
// than read as 0, which would overwrite a stored tempo with nothing. Empty text is refused too,
// unless the command lets it mean "no tempo yet".
enum class EmptyTempo { refused, noTempoYet };

double givenTempo(std::string_view text, EmptyTempo empty) {
  // Only builds the exception; the callers below throw it.
  const auto refuse = [&text] {
    return InvalidTempo("a tempo must be a number from 0 to " +
                        core::formatD(static_cast<long long>(kMaxGivenTempo)) + " BPM, not \"" +
                        std::string(text) + "\"");
  };
  // Blanks alone count as empty, so "  " gives 0.0 for `addTrack` and is refused for the other
  // callers.
  if (core::trimCSpace(text).empty()) {
    if (empty == EmptyTempo::noTempoYet) return 0.0;
    throw refuse();
  }
  const std::optional<double> bpm = core::readWholeDecimal(text);
  // The finite test has to stay: NaN compares false with both bounds and would otherwise pass.
  if (!bpm || !std::isfinite(*bpm) || *bpm < 0.0 || *bpm > kMaxGivenTempo) throw refuse();
  return sixDecimals(*bpm);
}

}  // namespace

void addTrack(TrackLibrary& library, const core::TagReader& tags, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const std::string& path = args['p'];
  // Checked before the tags are read, so a refused tempo ends the command with no row added.
  const double bpm = givenTempo(args['b'], EmptyTempo::noTempoYet);
  TrackRow row = rowFromTags(tags.readTrackTags(path, true));
  row.detection = Detection::given;
  row.bpm = bpm;
  row.lastPath = path;
  row.playLength = core::readWhole(args['d']);
  insertTrack(library, row);
}

namespace {

// Path is the primary key, so a second call for a path replaces its tempo. The listing flags a row
// only while this BPM equals the one in `tracks`, so pass the very value stored there.
void markFromTag(TrackLibrary& library, std::string_view path, double bpm) {
  library.execute("CREATE TABLE IF NOT EXISTS tag_tempos (Path TEXT PRIMARY KEY, BPM REAL)");
  library.execute("INSERT OR REPLACE INTO tag_tempos (Path, BPM) VALUES (?1, ?2)", {path, bpm});
}

// The table exists only after a first `markFromTag`; without this test the DELETE would raise on a
// library that never had one.
void unmarkFromTag(TrackLibrary& library, std::string_view path) {
  if (hasTable(library, kTagTempoTable))
    library.execute("DELETE FROM tag_tempos WHERE Path = ?1", {path});
}

// Changes every row with this path. When none matches, nothing happens and no error is raised.
void setTempoOfPath(TrackLibrary& library, std::string_view path, double bpm, Detection detection) {
  library.execute("UPDATE tracks SET BPM = ?1, Detection = ?2, Submitted = 0 WHERE LastPath = ?3",
                  {bpm, std::int64_t{static_cast<int>(detection)}, path});
}

}  // namespace

void updateTrackBPM(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const double bpm = givenTempo(args['b'], EmptyTempo::refused);
  setTempoOfPath(library, args['p'], bpm, Detection::given);
  // Needed even when the number stays the same: with a tag tempo of 128 and 128 now given by hand,
  // the two BPM values would still match and the row would go on being listed as taken from the
  // tag.
  unmarkFromTag(library, args['p']);
}

void storeTagTempo(TrackLibrary& library, const core::TagReader& tags, const std::string& path,
                   double bpm, std::int64_t playLength) {
  // Going through text puts the number under the same check as a typed one.
  const double tempo = givenTempo(core::formatF(bpm), EmptyTempo::refused);
  const std::string record = tags.readTrackTags(path, true);
  const std::string genre = core::trimCSpace(core::parseFieldRecord(record)['g']);
  const SqlValue key{std::string_view(path)};
  // A known path keeps its other tag texts and its play length; only tempo, detection and
  // Submitted change, and genre where it was NULL or empty.
  if (library.queryInt("SELECT count(*) FROM tracks WHERE LastPath = ?1", {&key, 1}) > 0) {
    setTempoOfPath(library, path, tempo, Detection::given);
    library.execute(
        "UPDATE tracks SET Genre = ?1 WHERE LastPath = ?2 AND (Genre IS NULL OR Genre = '')",
        {std::string_view(genre), std::string_view(path)});
  } else {
    TrackRow row = rowFromTags(record);
    row.genre = genre;
    row.detection = Detection::given;
    row.bpm = tempo;
    row.lastPath = path;
    row.playLength = playLength;
    insertTrack(library, row);
  }
  markFromTag(library, path, tempo);
}

void restoreTrackTempo(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const double bpm = givenTempo(args['b'], EmptyTempo::refused);
  const Detection detection = args['d'] == "1" ? Detection::measured : Detection::given;
  setTempoOfPath(library, args['p'], bpm, detection);
  // The tag flag counts only for a given tempo: d=1 with f=1 restores a measured one and removes
  // the mark.
  const bool fromTag = detection == Detection::given && args['f'] == "1";
  if (fromTag) {
    markFromTag(library, args['p'], bpm);
  } else {
    unmarkFromTag(library, args['p']);
  }
  // How it was set goes back with it (library/tempo_source.h), so that a measured tempo is one
  // again, with its check.
  if (hasTable(library, "tempo_source")) {
    noteSetBy(library, args['p'],
              detection == Detection::measured ? TempoSetBy::measured
              : fromTag                        ? TempoSetBy::tag
                                               : TempoSetBy::hand);
  }
}

void insertDetectedTrack(TrackLibrary& library, std::string_view tagRecordWithTempo,
                         std::string_view path, int playLength) {
  TrackRow row = rowFromTags(tagRecordWithTempo);
  const core::FieldRecord tags = core::parseFieldRecord(tagRecordWithTempo);
  // Always set, so a file without a genre gets empty text here, not NULL.
  row.genre = core::trimCSpace(tags['g']);
  row.detection = Detection::measured;
  row.bpm = core::readDecimal(tags['b']);
  row.lastPath = core::trimCSpace(path);
  row.playLength = playLength;
  insertTrack(library, row);
}

// Empty text means either no row or a NULL tempo. Otherwise it is SQLite's text form, such as
// "128.0".
std::string tempoByPath(TrackLibrary& library, std::string_view path) {
  LibraryQuery cursor = library.query("SELECT BPM FROM tracks WHERE LastPath = ?1", {path});
  return cursor.atEnd() ? std::string() : cursor.textOrEmpty(0);
}

// Finds rows without a tempo too: a stored 0 comes back as 0.0, and nullopt means that no row has
// this identity.
std::optional<double> tempoByIdentity(TrackLibrary& library, std::string_view identity) {
  LibraryQuery cursor = library.query("SELECT BPM FROM tracks WHERE ID3MD5 = ?1", {identity});
  if (cursor.atEnd()) return std::nullopt;
  return core::readDecimal(cursor.textOrEmpty(0));
}

// A record with a tag identity is looked up by that alone, and the path is not tried after it. The
// path lookup skips rows whose tempo is still 0, as `addTrack` stores for an empty field.
std::optional<double> storedTempo(TrackLibrary& library, std::string_view tagRecord,
                                  std::string_view path) {
  if (core::hasTagIdentity(tagRecord))
    return tempoByIdentity(library, core::trackIdentity(tagRecord));
  LibraryQuery cursor =
      library.query("SELECT BPM FROM tracks WHERE LastPath = ?1 AND BPM > 0", {path});
  if (cursor.atEnd()) return std::nullopt;
  return core::readDecimal(cursor.textOrEmpty(0));
}

std::optional<std::string> trackPathById(TrackLibrary& library, std::int64_t id) {
  LibraryQuery row = library.query("SELECT LastPath FROM tracks WHERE id = ?1", {id});
  // No row, a NULL path and an empty path all give nullopt, so a returned path is never empty.
  if (row.atEnd() || row.textOrEmpty(0).empty()) return std::nullopt;
  return row.textOrEmpty(0);
}

}  // namespace pulsewright::library
