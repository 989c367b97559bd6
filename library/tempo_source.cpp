/*
 * Records how each track's tempo was set, and changes or puts back a tempo together with that
 * record. stateOf gathers what the library knows of a path from tracks and whichever side tables
 * exist, and the questions and commands decide from that one picture. setTempo takes the picture
 * before it writes and replies with it; restoreTempo accepts those same fields to undo the change.
 * Both commands hand BPM and Detection to restoreTrackTempo and write the rest themselves.
 */
#include "library/tempo_source.h"

#include <array>
#include <stdexcept>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/tempo_checks.h"
#include "library/track_records.h"

namespace pulsewright::library {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS tempo_source (Path TEXT PRIMARY KEY, SetBy TEXT, TagBPM REAL)";

// In the order of TempoSetBy: setByName uses the enum value as index and parseSetBy turns the
// index back, so "tapped" at 2 is TempoSetBy::tapped. These texts are stored in the library; a
// renamed one would no longer be recognised in existing rows, which would then be judged by
// Detection.
constexpr std::array<std::string_view, 5> kNames = {"measured", "tag", "tapped", "hand",
                                                    "confirmed"};

bool hasTable(TrackLibrary& library, std::string_view name) {
  const SqlValue params[] = {name};
  return library.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                          params) > 0;
}

// Tempo and Detection stay as text, so an undo gets back what the library gave without a
// conversion between. When known is false the other members hold their defaults.
struct TempoState {
  bool known = false;
  std::string bpm;        // as the library gives it
  std::string detection;  // as the library gives it
  std::string setBy;      // the stored name, empty when none
  bool needsCheck = false;
};

// Stops at once for a path without a track. Each side table is looked for before it is read, since
// any of them may not exist yet.
TempoState stateOf(TrackLibrary& library, std::string_view path) {
  TempoState state;
  {
    LibraryQuery row =
        library.query("SELECT BPM, Detection FROM tracks WHERE LastPath = ?1 LIMIT 1", {path});
    if (row.atEnd()) return state;
    state.known = true;
    state.bpm = row.textOrEmpty(0);
    state.detection = row.textOrEmpty(1);
  }
  if (hasTable(library, "tempo_source")) {
    LibraryQuery row = library.query("SELECT SetBy FROM tempo_source WHERE Path = ?1", {path});
    if (!row.atEnd()) state.setBy = row.textOrEmpty(0);
  }
  // The mark counts only while the track still has the tempo noted with it: 120 in the tag table
  // and 124 in tracks gives no row, so setBy stays empty and setByOf answers "hand".
  if (state.setBy.empty() && state.detection == "2" && hasTable(library, kTagTempoTable)) {
    // Taken from the tag by takeTagTempo, which marks it there (track_records.h).
    LibraryQuery row = library.query(
        "SELECT 1 FROM tag_tempos g JOIN tracks t ON t.LastPath = g.Path AND t.BPM = g.BPM "
        "WHERE g.Path = ?1",
        {path});
    if (!row.atEnd()) state.setBy = std::string(setByName(TempoSetBy::tag));
  }
  if (hasTable(library, "tempo_checks")) {
    LibraryQuery row = library.query("SELECT NeedsCheck FROM tempo_checks WHERE Path = ?1", {path});
    state.needsCheck = !row.atEnd() && row.textOrEmpty(0) == "1";
  }
  return state;
}

// Updates only, so a path that never had a check does not gain one.
void setNeedsCheck(TrackLibrary& library, std::string_view path, bool needsCheck) {
  if (!hasTable(library, "tempo_checks")) return;
  library.execute("UPDATE tempo_checks SET NeedsCheck = ?1 WHERE Path = ?2",
                  {std::int64_t{needsCheck ? 1 : 0}, path});
}

}  // namespace

std::string_view setByName(TempoSetBy how) { return kNames[static_cast<std::size_t>(how)]; }

// Matches exactly, case included. Empty or unknown text gives nothing, which callers take as "go
// by Detection" or refuse.
std::optional<TempoSetBy> parseSetBy(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<TempoSetBy>(i);
  }
  return std::nullopt;
}

// Replaces the row whatever SetBy it held, so a person's choice would be lost if personalTempo
// were not asked first. A file without a tag tempo stores NULL, not 0.
void noteMeasured(TrackLibrary& library, std::string_view path, std::optional<double> tagBpm) {
  library.execute(kCreateTable);
  const std::string key = core::trimCSpace(path);
  library.execute(
      "INSERT OR REPLACE INTO tempo_source (Path, SetBy, TagBPM) VALUES (?1, ?2, ?3)",
      {key, setByName(TempoSetBy::measured), tagBpm ? SqlValue{*tagBpm} : SqlValue{nullptr}});
}

// Inserting a bare row if needed and then updating one column keeps TagBPM, which a replace would
// wipe. Passing nothing stores NULL and lets Detection speak again.
void noteSetBy(TrackLibrary& library, std::string_view path, std::optional<TempoSetBy> how) {
  library.execute(kCreateTable);
  library.execute("INSERT OR IGNORE INTO tempo_source (Path) VALUES (?1)", {path});
  library.execute("UPDATE tempo_source SET SetBy = ?1 WHERE Path = ?2",
                  {how ? SqlValue{setByName(*how)} : SqlValue{nullptr}, path});
}

// A recognised SetBy outweighs Detection: "confirmed" with Detection 1 is personal, "measured"
// with Detection 2 is not.
std::optional<double> personalTempo(TrackLibrary& library, std::string_view path) {
  const TempoState state = stateOf(library, path);
  if (!state.known) return std::nullopt;
  const std::optional<TempoSetBy> how = parseSetBy(state.setBy);
  // A tempo given by the page before this table existed (Detection 2) was set by a person too.
  const bool personal = how ? *how != TempoSetBy::measured : state.detection == "2";
  if (!personal) return std::nullopt;
  return core::readDecimal(state.bpm);
}

std::string setByOf(TrackLibrary& library, std::string_view path) {
  const TempoState state = stateOf(library, path);
  if (!state.known) return {};
  if (parseSetBy(state.setBy)) return state.setBy;
  return std::string(setByName(state.detection == "2" ? TempoSetBy::hand : TempoSetBy::measured));
}

// Bad arguments raise before anything is written. The state is read ahead of the writes because it
// becomes the reply.
std::string setTempo(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const std::string& path = args['p'];
  const std::optional<TempoSetBy> how = parseSetBy(args['h']);
  if (!how || *how == TempoSetBy::measured)
    throw std::invalid_argument("h must be tapped, hand, tag or confirmed");
  const TempoState before = stateOf(library, path);
  if (!before.known) throw std::invalid_argument("the library has no track with this path");
  // Confirming leaves tempo and Detection alone. The other branch does not touch NeedsCheck
  // itself: listTempoChecks passes over a path whose SetBy is anything but measured.
  if (*how == TempoSetBy::confirmed) {
    setNeedsCheck(library, path, false);
  } else {
    // A given tempo (Detection 2), marked as the tag's when it is (track_records.h).
    core::FieldWriter update;
    update.add('p', path)
        .add('b', args['b'])
        .add('d', "2")
        .add('f', *how == TempoSetBy::tag ? "1" : "");
    restoreTrackTempo(library, std::move(update).text());
  }
  // Comes after the tempo is written, so when restoreTrackTempo raises, SetBy keeps its old value.
  noteSetBy(library, path, how);
  core::FieldWriter reply;
  reply.add('b', before.bpm)
      .add('d', before.detection)
      .add('h', before.setBy)
      .add('k', before.needsCheck ? "1" : "0");
  return std::move(reply).text();
}

// Unlike setTempo, this accepts "measured" and an empty h, since both can be the state before; an
// empty h is written back as NULL.
void restoreTempo(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const std::string& path = args['p'];
  if (!stateOf(library, path).known)
    throw std::invalid_argument("the library has no track with this path");
  const std::optional<TempoSetBy> how = parseSetBy(args['h']);
  // Checked as a given tempo is, written with the Detection it had and its tag mark.
  core::FieldWriter update;
  // Any d other than 2, even a missing one, is written as 1.
  update.add('p', path)
      .add('b', args['b'])
      .add('d', core::readWhole(args['d']) == 2 ? "2" : "1")
      .add('f', how == TempoSetBy::tag ? "1" : "");
  restoreTrackTempo(library, std::move(update).text());
  noteSetBy(library, path, how);
  // Sets the flag as well as clearing it, so undoing a confirmation of a flagged tempo (k "1")
  // puts it up for checking again.
  setNeedsCheck(library, path, args['k'] == "1");
}

}  // namespace pulsewright::library
