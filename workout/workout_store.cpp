#include "workout/workout_store.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/schema.h"
#include "platform/log.h"

namespace pulsewright::workout {

namespace {

constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS workout_plans (id INTEGER PRIMARY KEY, Name TEXT, Plan TEXT);"
    "CREATE TABLE IF NOT EXISTS workout_playlists ("
    "PlaylistId INTEGER PRIMARY KEY, Plan TEXT, Seed INTEGER, Segments TEXT);"
    "CREATE TRIGGER IF NOT EXISTS workout_playlists_follow AFTER DELETE ON playlists "
    "BEGIN DELETE FROM workout_playlists WHERE PlaylistId = old.id; END;"
    // A playlist whose tracks were changed (updatePlaylist) is no longer the workout its plan
    // and places describe: it stays as an ordinary playlist, and its plan goes, as it does when
    // the playlist is removed. A change of name, genre or description keeps the plan.
    "CREATE TRIGGER IF NOT EXISTS workout_playlists_follow_order "
    "AFTER UPDATE OF TracksOrder ON playlists WHEN new.TracksOrder IS NOT old.TracksOrder "
    "BEGIN DELETE FROM workout_playlists WHERE PlaylistId = old.id; END;";
constexpr const char* kCountObjects =
    "SELECT count(*) FROM sqlite_master WHERE name IN "
    "('workout_plans', 'workout_playlists', 'workout_playlists_follow', "
    "'workout_playlists_follow_order')";
constexpr int kWorkoutObjects = 4;

// trackOf reads these columns by position, so a change of order here needs the same change there.
// The blank at the end lets a WHERE or NOT INDEXED be appended directly.
constexpr const char* kSelectTrackColumns =
    "SELECT id, Artist, Title, BPM, PlayLen, LastPath, ID3MD5 FROM tracks ";

// A tempo window of the library to read, in BPM.
struct Window {
  // Both ends belong to the window, as BETWEEN includes them.
  double low;
  double high;
};

// The windows a plan needs, plain and half time, merged where they overlap.
std::vector<Window> tempoWindows(const Plan& plan) {
  std::vector<Window> windows;
  for (const Segment& segment : plan.segments) {
    const TempoRange range = acceptedTempos(segment);
    windows.push_back({range.low, range.high});
    // A half-time track fits at half the tempo: a range of 168 to 172 also asks for 84 to 86.
    windows.push_back({range.low / 2, range.high / 2});
  }
  // The merge below looks only at the last merged window, which is enough only when the windows
  // come in order of their low end.
  std::sort(windows.begin(), windows.end(),
            [](const Window& a, const Window& b) { return a.low < b.low; });
  std::vector<Window> merged;
  for (const Window& window : windows) {
    if (!merged.empty() && window.low <= merged.back().high) {
      // The larger end is kept because a window can lie inside the one before: 150-170 followed by
      // 155-160 must stay 150-170.
      merged.back().high = std::max(merged.back().high, window.high);
    } else {
      merged.push_back(window);
    }
  }
  return merged;
}

Track trackOf(const library::LibraryQuery& row) {
  Track track;
  track.id = core::readWhole(row.textOrEmpty(0));
  track.artist = row.textOrEmpty(1);
  track.title = row.textOrEmpty(2);
  track.bpm = core::readDecimal(row.textOrEmpty(3));
  track.seconds = core::readWhole(row.textOrEmpty(4));
  track.path = row.textOrEmpty(5);
  // One of the two tags is enough; with both empty the song keeps the value a new Track has.
  if (!track.artist.empty() || !track.title.empty()) track.song = row.textOrEmpty(6);
  return track;
}

// A library that could not get the workout tables (a read-only file) has no saved plans: that is
// a true answer, not a failure (hasTable). Any other failing read still raises. Inserts that return
// their id go through a cursor: requireTable says which table is missing before trying.
using library::hasTable;
using library::requireTable;

// Reads from the cursor's current row to its end. The caller passes the same set to several calls,
// so a track found by more than one query is added once.
void readTracks(library::LibraryQuery row, std::unordered_set<std::int64_t>& seen,
                std::vector<Track>& out) {
  while (!row.atEnd()) {
    Track track = trackOf(row);
    if (seen.insert(track.id).second) out.push_back(std::move(track));
    row.next();
  }
}

// Whether the places name the playlist's tracks, in its order (the TracksOrder a workout
// playlist is saved with).
bool placesMatchOrder(const std::vector<Placement>& placements, std::string_view tracksOrder) {
  std::string order;
  for (const Placement& placement : placements) {
    if (!order.empty()) order += ',';
    order += std::to_string(placement.id);
  }
  return order == tracksOrder;
}

bool byTempoThenId(const Track& a, const Track& b) {
  return a.bpm != b.bpm ? a.bpm < b.bpm : a.id < b.id;
}

// Changes with every write on this connection, every commit by another and every schema change.
constexpr const char* kLibraryState =
    "SELECT total_changes(), (SELECT data_version FROM pragma_data_version), "
    "(SELECT schema_version FROM pragma_schema_version)";

}  // namespace

void ensureWorkoutSchema(library::TrackLibrary& library) {
  try {
    if (library.queryInt(kCountObjects) == kWorkoutObjects) return;
    library.execute(kCreateTables);
  } catch (const library::CppSQLite3Exception& e) {
    // Planning needs only the tracks; the page must show and plan without these tables.
    platform::logWarning("the workout tables could not be created, plans cannot be saved: ",
                         e.message());
  }
}

const std::vector<NamedPlan>& planTemplates() {
  // The literals are split after \xB1 because a hex escape takes every hex digit that follows: an
  // attached 3 would become part of it. The two bytes are the UTF-8 form of the plus-minus sign.
  // Repeats count once written out: "t4" has 1 + 5 x 2 + 1 = 12 segments.
  static const std::vector<NamedPlan> templates{
      {"t1", "Easy run",
       "5:00 at 150-160, 30:00 at 160 \xC2\xB1"
       "3, 5:00 at 160-150",
       true},
      {"t2", "Progression run",
       "5:00 at 150-160, 10:00 at 160, 10:00 at 165, 10:00 at 170, 10:00 at 175, 5:00 at 165-150",
       true},
      {"t3", "Tempo run", "10:00 at 150-165, 20:00 at 175, 10:00 at 165-150", true},
      {"t4", "Intervals",
       "10:00 at 150-165, 5 x (3:00 at 180 cut, 2:00 at 150 cut), 10:00 at 160-145", true},
      {"t5", "Race pace",
       "10:00 at 155-170, 40:00 at 172 \xC2\xB1"
       "3, 5:00 at 165-150",
       true},
  };
  return templates;
}

std::vector<NamedPlan> listPlans(library::TrackLibrary& library) {
  // A copy, so the saved plans are appended without touching the shared templates.
  std::vector<NamedPlan> plans = planTemplates();
  if (!hasTable(library, "workout_plans")) return plans;
  // Names need not be unique; the id settles the order of plans with the same name.
  library::LibraryQuery row =
      library.query("SELECT id, Name, Plan FROM workout_plans ORDER BY Name COLLATE NOCASE, id");
  while (!row.atEnd()) {
    plans.push_back({row.textOrEmpty(0), row.textOrEmpty(1), row.textOrEmpty(2), false});
    row.next();
  }
  return plans;
}

std::int64_t savePlan(library::TrackLibrary& library, std::string_view name,
                      std::string_view planText) {
  // Called only for its PlanError, before anything is written. The text is stored as the runner
  // typed it, not as formatPlan would write it.
  parsePlan(planText);
  requireTable(library, "workout_plans");
  library::LibraryQuery row = library.query(
      "INSERT INTO workout_plans (Name, Plan) VALUES (?1, ?2) RETURNING id", {name, planText});
  if (row.atEnd())
    throw library::CppSQLite3Exception(library::kLayerErrorCode, "no id for the saved plan");
  return core::readWhole(row.textOrEmpty(0));
}

void removePlan(library::TrackLibrary& library, std::int64_t id) {
  // Playlists hold their own copy of the plan text, so removing a plan leaves them as they are. An
  // id without a row deletes nothing.
  library.execute("DELETE FROM workout_plans WHERE id = ?1", {id});
}

std::vector<Placement> parsePlacements(std::string_view text, std::size_t segments) {
  std::vector<Placement> placements;
  core::TextSplitter splitter{std::string(text), ","};
  std::string piece;
  while (splitter.nextToken(piece)) {
    const std::size_t colon = piece.find(':');
    // Digits only, so "0:12" passes while "0:-3", "0: 3" and "0:1:2" are refused. The limit of 12
    // digits keeps std::stoll within 64 bits; beyond that it would throw std::out_of_range, which
    // callers catching PlanError would miss.
    const auto whole = [](std::string_view digits) {
      return !digits.empty() && digits.size() <= 12 &&
             std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view view(piece);
    if (colon == std::string::npos || !whole(view.substr(0, colon)) ||
        !whole(view.substr(colon + 1))) {
      throw PlanError("a track place must read \"segment:id\", not \"" + piece + "\"");
    }
    Placement placement;
    placement.segment = static_cast<int>(std::stoll(piece.substr(0, colon)));
    placement.id = std::stoll(piece.substr(colon + 1));
    if (static_cast<std::size_t>(placement.segment) >= segments) {
      throw PlanError("the plan has no segment " + std::to_string(placement.segment) +
                      " for track " + std::to_string(placement.id));
    }
    placements.push_back(placement);
  }
  return placements;
}

// Writes the form parsePlacements reads, in play order: places (0, 12) and (1, 3) become
// "0:12,1:3".
std::string formatPlacements(const std::vector<Placement>& placements) {
  std::string text;
  for (const Placement& placement : placements) {
    if (!text.empty()) text += ',';
    text += std::to_string(placement.segment) + ":" + std::to_string(placement.id);
  }
  return text;
}

std::int64_t saveWorkoutPlaylist(library::TrackLibrary& library, const WorkoutPlaylist& playlist) {
  const Plan plan = parsePlan(playlist.plan);
  // All places are checked before the first insert, so a bad one leaves the file unchanged. The
  // negative test comes first because the cast would turn -1 into a huge number.
  for (const Placement& placement : playlist.placements) {
    if (placement.segment < 0 ||
        static_cast<std::size_t>(placement.segment) >= plan.segments.size()) {
      throw PlanError("a track is placed in a segment the plan does not have");
    }
  }
  requireTable(library, "workout_playlists");
  std::string order;
  std::int64_t seconds = 0;
  for (const Placement& placement : playlist.placements) {
    if (!order.empty()) order += ',';
    order += std::to_string(placement.id);
    library::LibraryQuery row =
        library.query("SELECT PlayLen FROM tracks WHERE id = ?1", {placement.id});
    // A track that is no longer in the table adds no time but stays in the order. One placed twice
    // counts twice, and a negative length counts as 0.
    if (!row.atEnd()) seconds += std::max(core::readWhole(row.textOrEmpty(0)), 0);
  }
  std::int64_t id = 0;
  {
    // The block ends the cursor's life before the next insert: SQLite keeps an INSERT with
    // RETURNING open until its statement is finished or reset.
    library::LibraryQuery row = library.query(
        "INSERT INTO playlists (Name,Genre,Description,PlayLen,TracksOrder,Submitted) "
        "VALUES (?1,?2,?3,?4,?5,0) RETURNING id",
        {std::string_view(playlist.name), std::string_view(playlist.genre),
         std::string_view(playlist.description), seconds, std::string_view(order)});
    if (row.atEnd())
      throw library::CppSQLite3Exception(library::kLayerErrorCode, "no id for the saved playlist");
    id = core::readWhole(row.textOrEmpty(0));
  }
  const std::string placements = formatPlacements(playlist.placements);
  try {
    library.execute(
        "INSERT INTO workout_playlists (PlaylistId, Plan, Seed, Segments) VALUES (?1,?2,?3,?4)",
        {id, std::string_view(playlist.plan), playlist.seed, std::string_view(placements)});
  } catch (const std::exception&) {
    // Without its plan the playlist would look saved from the builder and not be: take it back.
    try {
      library.execute("DELETE FROM playlists WHERE id = ?1", {id});
    } catch (const std::exception& e) {
      platform::logError("a playlist saved without its plan could not be removed again: ",
                         e.what());
    }
    // The inner handler has ended here, so this raises the insert's error again, even when the
    // removal failed too.
    throw;
  }
  return id;
}

std::vector<WorkoutPlaylist> listWorkoutPlaylists(library::TrackLibrary& library) {
  std::vector<WorkoutPlaylist> playlists;
  if (!hasTable(library, "workout_playlists")) return playlists;
  library::LibraryQuery row = library.query(
      "SELECT p.id, p.Name, p.Genre, p.Description, w.Plan, w.Seed, w.Segments, p.TracksOrder "
      "FROM workout_playlists w JOIN playlists p ON p.id = w.PlaylistId ORDER BY p.id DESC");
  for (; !row.atEnd(); row.next()) {
    WorkoutPlaylist playlist;
    playlist.playlistId = core::readWhole(row.textOrEmpty(0));
    playlist.name = row.textOrEmpty(1);
    playlist.genre = row.textOrEmpty(2);
    playlist.description = row.textOrEmpty(3);
    playlist.plan = row.textOrEmpty(4);
    playlist.seed = core::readWhole(row.textOrEmpty(5));
    try {
      playlist.placements =
          parsePlacements(row.textOrEmpty(6), parsePlan(playlist.plan).segments.size());
    } catch (const PlanError& e) {
      // A row changed by hand: still listed, so that the runner sees it and can remove it.
      platform::logWarning("workout playlist ", playlist.playlistId, " does not read: ", e.what());
    }
    if (!playlist.placements.empty() &&
        !placesMatchOrder(playlist.placements, row.textOrEmpty(7))) {
      // Its tracks were changed before the library followed such changes: the places no
      // longer describe the playlist, which is an ordinary one now.
      platform::logWarning("workout playlist ", playlist.playlistId,
                           " no longer holds the tracks of its plan; not listed as a workout");
      continue;
    }
    playlists.push_back(std::move(playlist));
  }
  return playlists;
}

std::vector<Track> loadPlanTracks(library::TrackLibrary& library, const Plan& plan,
                                  const std::vector<std::int64_t>& ids) {
  std::unordered_set<std::int64_t> seen;
  std::vector<Track> tracks;
  // One pass over the table for all the plan's windows: a plan's windows hold a good part of a
  // collection (its cadences are where runners' music is), and reading the table in its own
  // order costs far less than one index look-up and one table seek per row.
  const std::vector<Window> windows = tempoWindows(plan);
  std::string statement = std::string(kSelectTrackColumns) + "NOT INDEXED WHERE BPM > 0 AND (";
  std::vector<library::SqlValue> bounds;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    if (w > 0) statement += " OR ";
    statement += "BPM BETWEEN ?" + std::to_string(2 * w + 1) + " AND ?" + std::to_string(2 * w + 2);
    bounds.emplace_back(windows[w].low - 1e-6);
    bounds.emplace_back(windows[w].high + 1e-6);
  }
  statement += ")";
  readTracks(library.query(statement, bounds), seen, tracks);
  for (std::int64_t id : ids) {
    if (seen.contains(id)) continue;
    readTracks(library.query(std::string(kSelectTrackColumns) + "WHERE id = ?1", {id}), seen,
               tracks);
  }
  // In tempo order, as the planner reads them (it sorts otherwise).
  std::sort(tracks.begin(), tracks.end(), byTempoThenId);
  return tracks;
}

void PlanTracks::refresh(library::TrackLibrary& library) {
  // Read before the rows: a write that lands in between makes the next request read again.
  library::LibraryQuery state = library.query(kLibraryState);
  std::string version =
      state.textOrEmpty(0) + ":" + state.textOrEmpty(1) + ":" + state.textOrEmpty(2);
  if (version == version_) return;
  version_.clear();  // a failing read below leaves no copy that looks current
  std::vector<Track> tracks;
  std::unordered_set<std::int64_t> seen;
  // The rows loadPlanTracks' comparisons can select: a text or blob BPM is above every number in
  // SQLite, so it passes "BPM > 0" but never a BETWEEN.
  readTracks(library.query(std::string(kSelectTrackColumns) +
                           "NOT INDEXED WHERE BPM > 0 AND typeof(BPM) IN ('integer', 'real')"),
             seen, tracks);
  std::sort(tracks.begin(), tracks.end(), byTempoThenId);
  indexOf_.clear();
  for (std::size_t i = 0; i < tracks.size(); ++i) indexOf_.emplace(tracks[i].id, i);
  byTempo_ = std::move(tracks);
  version_ = std::move(version);
}

std::vector<Track> PlanTracks::forPlan(library::TrackLibrary& library, const Plan& plan,
                                       const std::vector<std::int64_t>& ids) {
  std::lock_guard lock(mutex_);
  refresh(library);
  std::vector<Track> tracks;
  std::unordered_set<std::int64_t> seen;
  // The windows are merged and in order, so the tracks taken are in tempo order already; a
  // padded edge shared by two windows is taken once.
  std::size_t next = 0;
  for (const Window& window : tempoWindows(plan)) {
    const double low = window.low - 1e-6;
    const double high = window.high + 1e-6;
    auto from =
        std::lower_bound(byTempo_.begin() + static_cast<std::ptrdiff_t>(next), byTempo_.end(), low,
                         [](const Track& track, double bpm) { return track.bpm < bpm; });
    for (; from != byTempo_.end() && from->bpm <= high; ++from) {
      seen.insert(from->id);
      tracks.push_back(*from);
    }
    next = static_cast<std::size_t>(from - byTempo_.begin());
  }
  bool added = false;
  for (std::int64_t id : ids) {
    if (seen.contains(id)) continue;
    if (const auto found = indexOf_.find(id); found != indexOf_.end()) {
      seen.insert(id);
      tracks.push_back(byTempo_[found->second]);
    } else {
      // A kept track without a tempo is not in the copy; it is read as loadPlanTracks reads it.
      readTracks(library.query(std::string(kSelectTrackColumns) + "WHERE id = ?1", {id}), seen,
                 tracks);
    }
    added = true;
  }
  if (added) std::sort(tracks.begin(), tracks.end(), byTempoThenId);
  return tracks;
}

}  // namespace pulsewright::workout
