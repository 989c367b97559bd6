#pragma once
// A workout copied "at the cadence": each track time-stretched with its pitch kept so that its
// tempo (or its half or double) is the cadence of its place in the workout (a ramp: the cadence
// at the track's middle), a "cut" segment ending exactly at its end with a fade, spoken cues at
// segment changes if asked for; written as one file per track (names, tags and M3U8 as a device
// copy makes them, library/device_copy.h) or as one continuous file with a chapter per segment.
//
// A stretch larger than the limit is not made: the track plays at its own tempo and the report
// says so. The user's files are only read. Before anything is written the destination is checked
// (library::unwritableFolderReason) and the free space compared with what the render needs.
//
// Threads: prepareRender and renderWorkout on any thread. One file per track renders several
// tracks at once (RenderSettings::threads); the status sink is called one call at a time, on the
// rendering threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/track_library.h"
#include "render/audio_render.h"
#include "workout/workout_plan.h"

namespace pulsewright::render {

inline constexpr double kDefaultStretchLimit = 0.08;
inline constexpr double kDefaultFadeSeconds = 3.0;
inline constexpr int kDefaultBitRate = 192000;

struct RenderSettings {
  bool stretch = true;
  double stretchLimit = kDefaultStretchLimit;  // 0.08 = 8 %
  double fadeSeconds = kDefaultFadeSeconds;    // at the end of a cut segment
  // A segment's tracks overlap by this much, one fading into the next; 0: off. Only in one
  // continuous file (separate files play one after the other).
  double crossfadeSeconds = 0.0;
  bool cues = false;
  std::string language = "en";  // the page's
  bool singleFile = false;
  EncodeSettings encode;
  unsigned threads = 0;  // tracks rendered at once (one file per track); 0: one per core
};

// One track of the workout, in play order.
struct RenderTrack {
  std::int64_t id = 0;
  std::string source;
  std::string artist;
  std::string title;
  double bpm = 0.0;  // the library's; 0 or less: unknown, never stretched
  int segment = 0;
};

struct RenderRequest {
  std::string destination;  // a full path; the render goes into a folder named after the workout
  std::string name;         // the workout's (or playlist's) name
  workout::Plan plan;
  std::vector<RenderTrack> tracks;
  RenderSettings settings;
};

// One track as it will be rendered.
struct PlannedPiece {
  std::size_t track = 0;     // into RenderRequest::tracks
  double targetBpm = 0.0;    // the cadence at the track's place; 0 when not stretched
  double tempoFactor = 1.0;  // the stretch: > 1 faster
  double multiple = 1.0;     // the track's tempo times this is the beat the runner steps to
  double sourceSeconds = 0.0;
  double seconds = 0.0;       // its rendered length
  bool cut = false;           // ends at its segment's end, with a fade
  double crossfadeOut = 0.0;  // seconds its end overlaps the next track of its segment
  bool overLimit = false;     // would need more than the stretch limit: plays at its own tempo
  std::string outputName;     // its file's name (one file per track)
};

struct RenderPlan {
  std::string folder;
  std::string playlistFile;  // one file per track: the M3U8; a single file: empty
  std::string singleFile;    // a single file: its path
  std::vector<PlannedPiece> pieces;
  std::vector<std::string> problems;  // tracks that cannot be read, stretches over the limit
  int unreadable = 0;                 // tracks left out because they cannot be read
  std::vector<std::string> cueTexts;  // one per segment, when cues are on
  double seconds = 0.0;
  std::uint64_t bytesNeeded = 0;
  std::optional<std::uint64_t> bytesFree;
};

// Looks at the tracks (their length, from the files) and works out every stretch, cut and name;
// changes nothing. A track that cannot be read is left out and named in problems.
RenderPlan prepareRender(const RenderRequest& request);

struct RenderReport {
  int listed = 0;
  int rendered = 0;  // tracks written (a single file: tracks in it, once it is written)
  int failed = 0;
  int overLimit = 0;
  bool cancelled = false;
  bool refused = false;  // nothing was written: the destination or the space did not allow it
  bool cuesSpoken = false;
  std::string stretcher;  // "rubberband", or "atempo" (said so in notes)
  std::string folder;
  std::string playlistFile;         // written, or empty
  std::vector<std::string> files;   // written, in play order
  std::vector<std::string> errors;  // what went wrong, one line each
  std::vector<std::string> notes;   // what the user should know (over-limit tracks, no cues)
  double seconds = 0.0;             // rendered
  bool succeeded() const { return !cancelled && !refused && failed == 0 && errors.empty(); }
};

struct RenderStatus {
  std::size_t track = 0;  // 0-based index into the plan's pieces
  std::size_t tracks = 0;
  int trackPercent = 0;
  int overallPercent = 0;
};
using RenderStatusSink = std::function<void(const RenderStatus&)>;

// The render. Never throws.
RenderReport renderWorkout(const RenderRequest& request, const std::atomic<bool>& cancel,
                           const RenderStatusSink& status);

// The request for a workout playlist saved from the builder: its plan and tracks, from the
// library. Raises CppSQLite3Exception, or std::runtime_error when no such playlist exists.
RenderRequest requestForPlaylist(library::TrackLibrary& library, std::int64_t playlistId);

// The request for a plan (text), filled by the planner from the library; with stretching on,
// the planner may take tracks within the stretch limit. Raises PlanError when the plan does not
// read, CppSQLite3Exception.
RenderRequest requestForPlan(library::TrackLibrary& library, const std::string& planText,
                             const RenderSettings& settings);

// The request for a plan (text) whose tracks are given: places as saveWorkoutPlaylist takes them
// ("segment:id" pairs, workout/workout_store.h). Raises PlanError, CppSQLite3Exception.
RenderRequest requestForPlaces(library::TrackLibrary& library, const std::string& planText,
                               const std::string& places);

// The request for any playlist (a copy at a cadence): its tracks, each stretched to `cadence`
// (one segment as long as the tracks). Raises as requestForPlaylist.
RenderRequest requestForCopy(library::TrackLibrary& library, std::int64_t playlistId,
                             double cadence);

}  // namespace pulsewright::render
