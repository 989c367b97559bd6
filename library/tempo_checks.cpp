/*
 * Stores, clears and lists per-path tempo flags in a side table that the first write creates.
 * Clearing and listing look for that table first and do nothing without it, so a library with no
 * checks raises no missing-table error. Listing joins the checks to the tracks, so a reply carries
 * the track's present tempo rather than a stored copy.
 */
#include "library/tempo_checks.h"

#include <cmath>

#include "core/c_format.h"
#include "core/field_record.h"

namespace pulsewright::library {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS tempo_checks (Path TEXT PRIMARY KEY, Confidence REAL, NeedsCheck INTEGER, "
    "Unsteady INTEGER, LowBPM REAL, HighBPM REAL)";

// The query has already stepped once, so being at end means no such table. The temporary cursor
// finishes its statement when the expression ends.
bool hasTable(TrackLibrary& library) {
  return !library
              .query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tempo_checks'")
              .atEnd();
}

// Halves round away from zero, so 127.5 becomes 128.
std::string wholeBpm(std::string_view text) {
  return core::formatD(static_cast<long long>(std::lround(core::readDecimal(text))));
}

}  // namespace

void keepTempoCheck(TrackLibrary& library, std::string_view path, const TempoCheck& check) {
  library.execute(kCreateTable);
  const std::string key = core::trimCSpace(path);
  // Path is the primary key, so a second measurement replaces the whole row, and a NeedsCheck
  // cleared earlier is set afresh.
  library.execute(
      "INSERT OR REPLACE INTO tempo_checks (Path, Confidence, NeedsCheck, Unsteady, LowBPM, HighBPM) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {key, check.confidence, std::int64_t{check.needsCheck ? 1 : 0},
       std::int64_t{check.unsteady ? 1 : 0}, check.lowBpm, check.highBpm});
}

void confirmTempo(TrackLibrary& library, std::string_view arguments) {
  if (!hasTable(library)) return;  // nothing was ever flagged
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  // A path without a check matches no row, which is not an error.
  library.execute("UPDATE tempo_checks SET NeedsCheck = 0 WHERE Path = ?1",
                  {std::string_view(args['p'])});
}

std::string listTempoChecks(TrackLibrary& library) {
  if (!hasTable(library)) return {};
  // The tempo is the track's current one. A tempo a person typed since (updateTrackBPM stores it
  // with Detection 2) needs no check: the flag stands only while the measured tempo does.
  LibraryQuery rows = library.query(
      "SELECT Path, BPM, Confidence, NeedsCheck AND IFNULL(Detection, 1) <> 2, Unsteady, LowBPM, HighBPM FROM "
      "(SELECT c.*, t.BPM, t.Detection FROM tempo_checks c LEFT JOIN tracks t ON t.id = "
      "(SELECT id FROM tracks WHERE LastPath = c.Path LIMIT 1)) "
      "WHERE (NeedsCheck AND IFNULL(Detection, 1) <> 2) OR Unsteady = 1 ORDER BY Path");
  // A check with NeedsCheck 1, Detection 2 and Unsteady 1 is still listed, but with k as 0.
  std::string reply;
  for (; !rows.atEnd(); rows.next()) {
    const std::string path = rows.textOrEmpty(0);
    if (path.find('\n') != std::string::npos) continue;
    core::FieldWriter record;
    record.add('p', path)
        .add('b', core::formatF(core::readDecimal(rows.textOrEmpty(1))))
        .add('c', core::formatF(core::readDecimal(rows.textOrEmpty(2))))
        .add('k', rows.textOrEmpty(3) == "1" ? "1" : "0")
        .add('u', rows.textOrEmpty(4) == "1" ? "1" : "0")
        .add('r', wholeBpm(rows.textOrEmpty(5)) + "-" + wholeBpm(rows.textOrEmpty(6)));
    if (!reply.empty()) reply += '\n';
    reply += std::move(record).text();
  }
  return reply;
}

}  // namespace pulsewright::library
