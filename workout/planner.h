#pragma once
// The workout planner: fills each segment of a plan with tracks of the library whose tempo fits
// the segment's cadence, so that the tracks add up to the segment's time. A pure function of the
// plan, the tracks, the request (kept and excluded tracks, frozen segments) and the seed: the
// same input gives the same proposal, on any thread.
//
// A track fits a segment when its tempo, or twice its tempo (a half-time track: a step on every
// beat at half the tempo), lies within the segment's cadence range widened by the tolerance,
// inclusive. That doubled or plain tempo is the track's effective tempo.
//
// For each segment the planner chooses, among the fitting tracks not used elsewhere, a set whose
// lengths add up to the segment's time within kWindowSeconds (for a "cut" segment: at least its
// time less the window; what runs over is cut). Among the sets that land within the window it
// takes the one with the least off-cadence time: the sum over its tracks of the track's length
// times its distance from the cadence (for a ramp: from the cadence range), plus a second-weight
// for each second the set misses the segment's time. The choice is an exact 0/1 subset sum over
// whole seconds on the kPoolSize fitting tracks with the least cost, then on up to
// kWidePoolSize when the small pool cannot land within the window. When nothing lands within the
// window the set that comes closest is taken and the segment says why (SegmentResult::reason).
//
// Segments are filled scarcest first (the least fitting time per second of the segment), so
// that a segment with few tracks is not starved by a plentiful one that could use them too.
// No track is used twice: two rows with the same path, or the same song identity, are one track.
// Within a segment, the tracks play so that no artist plays twice in a row wherever another
// order allows it (the last track of the previous segment counts too); where the chosen set
// itself holds too many tracks of one artist, its tracks are traded, costliest first, for others
// of the pool that keep the segment within the window. A ramp plays its tracks in tempo order,
// rising or falling with the cadence, and is not reordered for artists. Kept tracks keep the
// order they were given; the planner's tracks follow them (a ramp: fall in among them by tempo).
//
// The seed: 0 gives the best proposal, ties going to the lower track id. Any other seed ("another
// mix") adds to each track's cost a deterministic amount drawn from the seed and the track's id,
// up to the segment's tolerance for each second, so that different seeds give different but
// still fitting mixes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "workout/workout_plan.h"

namespace pulsewright::workout {

inline constexpr int kWindowSeconds = 15;
inline constexpr std::size_t kPoolSize = 64;
inline constexpr std::size_t kWidePoolSize = 400;
// A half-time track counts this much farther from the cadence than a full-time one at the same
// effective tempo: on a tie the runner hears a beat on every step.
inline constexpr double kHalfTimePenalty = 0.25;

struct Track {
  std::int64_t id = 0;
  std::string artist;
  std::string title;
  double bpm = 0.0;
  int seconds = 0;   // play length; 0 or less: unknown, never chosen
  std::string path;  // rows with the same non-empty path are one track
  std::string song;  // rows with the same non-empty song identity are one track
};

struct Placement {
  int segment = 0;
  std::int64_t id = 0;
  bool operator==(const Placement&) const = default;
};

struct PlanRequest {
  std::uint64_t seed = 0;
  // Tracks the runner keeps where they are, in play order within each segment; they count
  // towards the segment's time whatever their tempo. Unknown ids are dropped.
  std::vector<Placement> kept;
  // Tracks never chosen (the ones swapped out), unless kept.
  std::vector<std::int64_t> excluded;
  // Segments that get nothing but their kept tracks.
  std::vector<int> frozen;
};

struct PlannedTrack {
  std::size_t track = 0;      // index into the tracks given to planWorkout
  double effectiveBpm = 0.0;  // the tempo the runner steps to: bpm, or twice bpm when half time
  bool halfTime = false;
  bool kept = false;
};

struct SegmentResult {
  std::vector<PlannedTrack> tracks;  // in play order
  std::int64_t seconds = 0;          // the tracks' lengths added up (before any cut)
  bool withinWindow = false;         // lands within kWindowSeconds (see the header's opening)
  std::string reason;                // empty when within the window; otherwise why not, plainly
};

struct Proposal {
  std::vector<SegmentResult> segments;  // one per plan segment, in plan order
};

// The tempo range a segment accepts, for the runner: its low and high end in BPM.
struct TempoRange {
  double low = 0.0;
  double high = 0.0;
};
TempoRange acceptedTempos(const Segment& segment);

Proposal planWorkout(const Plan& plan, std::span<const Track> tracks, const PlanRequest& request);

// The plan as the planner sees it when the copy will be stretched to the cadence by up to
// stretchLimit (0.08 = 8 %): each segment's tolerance widened to what that stretch reaches, in
// both directions (a tempo t off the cadence c needs a stretch of t / (c + t) or t / (c - t)),
// never narrowed and at most kMaxTolerance. stretchLimit 0 or less gives the plan unchanged.
Plan stretchablePlan(const Plan& plan, double stretchLimit);

// Whether a set of tracks running `seconds` fills the segment: within the window, or for a "cut"
// segment at least its time less the window.
bool fillsSegment(const Segment& segment, std::int64_t seconds);

}  // namespace pulsewright::workout
