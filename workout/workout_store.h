#pragma once
// What the workout builder keeps in the library file, beside the tables it shares with the rest
// of the program (which keep their columns):
//   workout_plans     (id INTEGER PRIMARY KEY, Name TEXT, Plan TEXT)   the runner's own plans
//   workout_playlists (PlaylistId INTEGER PRIMARY KEY, Plan TEXT, Seed INTEGER, Segments TEXT)
//       the plan behind a playlist saved from the builder; Segments is the track of each place in
//       the playlist's order as "segment:id" pairs separated by ",". Triggers remove the row
//       when its playlist is removed, and when its tracks are changed (it is then an ordinary
//       playlist).
// and how the planner reads the library's tracks.
//
// Every function raises CppSQLite3Exception when a statement fails; PlanError when a plan text
// does not read. Window thread (the connection is serialized, so any thread would do).

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/track_library.h"
#include "workout/planner.h"
#include "workout/workout_plan.h"

namespace pulsewright::workout {

// Creates the two tables and the trigger when missing. A read-only file without them is logged
// and left alone: planning still works, storing fails with the file's own error.
void ensureWorkoutSchema(library::TrackLibrary& library);

struct NamedPlan {
  std::string id;  // the row's id, or "t1".."t5" for a built-in template
  std::string name;
  std::string plan;  // plan text
  bool builtIn = false;
};

// The built-in templates: easy run, progression run, tempo run, intervals, race pace.
const std::vector<NamedPlan>& planTemplates();

// The templates, then the saved plans by name.
std::vector<NamedPlan> listPlans(library::TrackLibrary& library);
// Stores a plan after reading it (PlanError when it does not read); returns the new id.
std::int64_t savePlan(library::TrackLibrary& library, std::string_view name,
                      std::string_view planText);
void removePlan(library::TrackLibrary& library, std::int64_t id);

struct WorkoutPlaylist {
  std::int64_t playlistId = 0;
  std::string name;
  std::string genre;
  std::string description;
  std::string plan;
  std::int64_t seed = 0;
  std::vector<Placement> placements;  // in play order
};

// Stores the playlist as savePlaylist does (Submitted 0) and the plan behind it; returns the
// playlist's id. The play length is the sum of the tracks' known lengths. When the second insert
// fails, the playlist row is removed again before the error is raised, so nothing half-saved
// stays behind.
std::int64_t saveWorkoutPlaylist(library::TrackLibrary& library, const WorkoutPlaylist& playlist);
// Every playlist saved from the builder that still exists and still holds the tracks of its
// places, newest first.
std::vector<WorkoutPlaylist> listWorkoutPlaylists(library::TrackLibrary& library);

// "0:12,0:14,1:3"; raises PlanError on anything else (or a segment outside 0..segments-1).
std::vector<Placement> parsePlacements(std::string_view text, std::size_t segments);
std::string formatPlacements(const std::vector<Placement>& placements);

// The tracks the planner may use for a plan: every track with a tempo that fits one of its
// segments (plainly or at half time), plus the tracks named in `ids` (kept tracks, whatever
// their tempo). Rows with the same LastPath share Track::path; the song identity is the ID3MD5
// when the row has an artist or a title (an untagged file's identity says nothing).
std::vector<Track> loadPlanTracks(library::TrackLibrary& library, const Plan& plan,
                                  const std::vector<std::int64_t>& ids);

// The same tracks, kept between requests: one read of every track with a tempo, in tempo order,
// from which each request takes its plan's windows. The copy is read again once the library has
// changed in any way: a write on this connection (total_changes), a commit by another connection
// (data_version) or a schema change (schema_version). Any thread, one request at a time.
class PlanTracks {
 public:
  std::vector<Track> forPlan(library::TrackLibrary& library, const Plan& plan,
                             const std::vector<std::int64_t>& ids);

 private:
  void refresh(library::TrackLibrary& library);

  std::mutex mutex_;
  std::string version_;         // the library's state the copy was read at; empty: none read
  std::vector<Track> byTempo_;  // every row with a numeric tempo above 0, by (bpm, id)
  std::unordered_map<std::int64_t, std::size_t> indexOf_;  // id -> its place in byTempo_
};

}  // namespace pulsewright::workout
