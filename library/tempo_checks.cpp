/*
 * Keeps two side tables keyed by track path, one for how far a measured tempo can be trusted and
 * one for where its beats fall, and answers commands from them. The functions that store a
 * measurement create their table first and replace the path's row whole. The functions that read
 * or update look in sqlite_master before naming a table, so a library without it gives an empty
 * result instead of an exception. The list of doubtful tempos is worked out anew on each call from
 * the stored checks, the tag tempos in tempo_source and the track's present row.
 */
#include "library/tempo_checks.h"

#include <cmath>
#include <vector>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/track_records.h"

namespace pulsewright::library {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS tempo_checks (Path TEXT PRIMARY KEY, Confidence REAL, NeedsCheck INTEGER, "
    "Unsteady INTEGER, LowBPM REAL, HighBPM REAL)";

bool hasTable(TrackLibrary& library) {
  return !library
              .query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tempo_checks'")
              .atEnd();
}

// Rounds to the nearest whole number, halves away from zero: "127.5" becomes "128".
std::string wholeBpm(std::string_view text) {
  return core::formatD(static_cast<long long>(std::lround(core::readDecimal(text))));
}

constexpr const char* kCreateBeatsTable =
    "CREATE TABLE IF NOT EXISTS tempo_beats (Path TEXT PRIMARY KEY, FirstBeat REAL, BeatPeriod "
    "REAL, Beats TEXT)";

}  // namespace

// Creating the table each time costs nothing once it exists, so no caller has to prepare the
// library. A steady track has no beat list and stores empty text, not NULL; the times 480 and 960
// are stored as "480,960".
void keepTempoBeats(TrackLibrary& library, std::string_view path, const TempoBeats& beats) {
  library.execute(kCreateBeatsTable);
  std::string list;
  for (long long ms : beats.beatsMs) {
    if (!list.empty()) list += ',';
    list += core::formatD(ms);
  }
  library.execute(
      "INSERT OR REPLACE INTO tempo_beats (Path, FirstBeat, BeatPeriod, Beats) VALUES (?1, ?2, ?3, ?4)",
      {core::trimCSpace(path), beats.firstBeat, beats.beatPeriod, list});
}

// A path in p wins; the id in i is looked up only when p is empty. An id without a track leaves
// the path empty and is not an error.
std::string trackBeats(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  std::string path(args['p']);
  if (path.empty() && !args['i'].empty()) {
    path = trackPathById(library, core::readWhole(args['i'])).value_or(std::string());
  }
  const SqlValue params[] = {std::string_view(path)};
  // A query on a missing table would raise with no text, so its absence is answered here as "no
  // beats known".
  if (library.queryInt(
          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'tempo_beats'") == 0)
    return {};
  LibraryQuery row =
      library.query("SELECT FirstBeat, BeatPeriod, Beats FROM tempo_beats WHERE Path = ?1", params);
  if (row.atEnd()) return {};
  core::FieldWriter record;
  record.add('f', core::formatF(core::readDecimal(row.textOrEmpty(0))))
      .add('q', core::formatF(core::readDecimal(row.textOrEmpty(1))))
      .add('t', row.textOrEmpty(2));
  return std::move(record).text();
}

// Path is the primary key, so the old row goes entirely: a flag cleared by confirmTempo comes back
// when a new measurement asks for a check. The two flags must be stored as 1 or 0, because
// listTempoChecks compares their text with "1".
void keepTempoCheck(TrackLibrary& library, std::string_view path, const TempoCheck& check) {
  library.execute(kCreateTable);
  const std::string key = core::trimCSpace(path);
  library.execute(
      "INSERT OR REPLACE INTO tempo_checks (Path, Confidence, NeedsCheck, Unsteady, LowBPM, HighBPM) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {key, check.confidence, std::int64_t{check.needsCheck ? 1 : 0},
       std::int64_t{check.unsteady ? 1 : 0}, check.lowBpm, check.highBpm});
}

// Clears only the flag. Confidence, range and the unsteady mark stay, and a path without a row
// changes nothing.
void confirmTempo(TrackLibrary& library, std::string_view arguments) {
  if (!hasTable(library)) return;  // nothing was ever flagged
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  library.execute("UPDATE tempo_checks SET NeedsCheck = 0 WHERE Path = ?1",
                  {std::string_view(args['p'])});
}

// Written as !(x > 0) so that NaN is turned away along with zero and negative values before the
// division. The tolerance is relative: a measured 120 agrees with tags from about 115.2 to 124.8.
// Against 128, a tag of 64 matches the ratio 0.5 and is otherOctave; against 120, a tag of 100
// fits no ratio and differs.
TagOpinion tagOpinion(double measured, double tag) {
  if (!(measured > 0.0) || !(tag > 0.0)) return TagOpinion::none;
  const auto near = [](double a, double b) { return std::abs(a / b - 1.0) <= kTagAgreement; };
  if (near(tag, measured)) return TagOpinion::agrees;
  for (double ratio : {2.0, 0.5, 1.5, 2.0 / 3.0, 3.0, 1.0 / 3.0}) {
    if (near(tag, measured * ratio)) return TagOpinion::otherOctave;
  }
  return TagOpinion::differs;
}

// The statement is put together from the side tables that exist. A missing table's columns are
// filled with as many NULLs, so the column numbers read below (0 to 10) hold in each case; a
// column added to one form must be added to the other.
std::string listTempoChecks(TrackLibrary& library) {
  const bool checks = hasTable(library);
  const bool sources =
      !library.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tempo_source'")
           .atEnd();
  if (!checks && !sources) return {};
  // Every path with a check or a tag tempo, with its track's current tempo. The flag stands only
  // while the measured tempo does: a tempo a person set since (SetBy, or Detection 2 from an older
  // page) ends the check, the unsteady mark and the tag's doubt alike.
  const std::string paths = std::string(checks ? "SELECT Path FROM tempo_checks" : "") +
                            (checks && sources ? " UNION " : "") +
                            (sources ? "SELECT Path FROM tempo_source WHERE TagBPM > 0" : "");
  const std::string checkColumns =
      checks ? "c.Confidence, c.NeedsCheck, c.Unsteady, c.LowBPM, c.HighBPM"
             : "NULL, NULL, NULL, NULL, NULL";
  const std::string sourceColumns = sources ? "s.SetBy, s.TagBPM" : "NULL, NULL";
  // The inner SELECT with LIMIT 1 picks one track when several share a path, so a path gives one
  // record. The left joins keep a path whose track is gone, with NULL for its id and tempo.
  const std::string statement =
      "SELECT p.Path, t.id, t.BPM, t.Detection, " + checkColumns + ", " + sourceColumns +
      " FROM (" + paths + ") p" +
      " LEFT JOIN tracks t ON t.id = (SELECT id FROM tracks WHERE LastPath = p.Path LIMIT 1)" +
      (checks ? " LEFT JOIN tempo_checks c ON c.Path = p.Path" : "") +
      (sources ? " LEFT JOIN tempo_source s ON s.Path = p.Path" : "") + " ORDER BY p.Path";
  LibraryQuery rows = library.query(statement);
  std::string reply;
  for (; !rows.atEnd(); rows.next()) {
    const std::string path = rows.textOrEmpty(0);
    if (path.find('\n') != std::string::npos) continue;
    // Fixed, tapped, confirmed or dismissed: done with. A tempo typed on an older page
    // (Detection 2, no SetBy) ends the doubts but leaves the drift shown, as it always did.
    const std::string setBy = rows.textOrEmpty(9);
    if (!setBy.empty() && setBy != "measured") continue;
    const bool typed = rows.textOrEmpty(3) == "2";
    const double bpm = core::readDecimal(rows.textOrEmpty(2));
    const bool needsCheck = rows.textOrEmpty(5) == "1" && !typed;
    const bool unsteady = rows.textOrEmpty(6) == "1";
    const double tag = core::readDecimal(rows.textOrEmpty(10));
    const TagOpinion opinion = tagOpinion(bpm, tag);
    const bool tagDoubts =
        !typed && (opinion == TagOpinion::otherOctave || opinion == TagOpinion::differs);
    if (!needsCheck && !unsteady && !tagDoubts) continue;
    core::FieldWriter record;
    // k is set by the stored flag or by the tag's doubt alone: a tempo measured as 128 with a tag
    // of 64 gets k "1" and o "octave" even when NeedsCheck is 0. A range of 118.4 to 121.6 is
    // written "118-122".
    record.add('p', path)
        .add('b', core::formatF(bpm))
        .add('c', core::formatF(core::readDecimal(rows.textOrEmpty(4))))
        .add('k', needsCheck || tagDoubts ? "1" : "0")
        .add('u', unsteady ? "1" : "0")
        .add('r', wholeBpm(rows.textOrEmpty(7)) + "-" + wholeBpm(rows.textOrEmpty(8)))
        .add('i', rows.textOrEmpty(1))
        .add('h', typed ? "hand" : "measured");
    if (tagDoubts) {
      record.add('g', core::formatF(tag))
          .add('o', opinion == TagOpinion::otherOctave ? "octave" : "differs");
    }
    if (!reply.empty()) reply += '\n';
    reply += std::move(record).text();
  }
  return reply;
}

}  // namespace pulsewright::library
