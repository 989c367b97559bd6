#pragma once
// The workout builder's page commands. Each runs on the window thread, does its work at once and
// replies; a plan that does not read, a bad argument or a library failure raises, which the
// command bridge turns into an "Error: <command>: <what>" reply (nothing is stored then).
//
// The plan text (workout/workout_plan.h has the grammar and its limits): segments separated by
// ",", each "<duration> at <cadence>" with an optional ramp ("150-160" or "160 to 140"), an
// optional tolerance ("±3", "+-3" or "+/-3" steps per minute; 2 when not given) and an optional
// "cut" (the segment may end mid-track); "N x (...)" repeats; durations "m:ss", "h:mm:ss",
// "90 s" or "5 min". E.g.
//   "5:00 at 150, 20:00 at 170 ±3, 6 x (2:00 at 178 cut, 1:30 at 150 cut), 5:00 at 160-140".
// Segments are numbered from 0 in running order, repeats written out.
//
// planWorkout |w<plan>|s<seed>|k<kept>|x<excluded>|z<frozen>
//   Proposes tracks for every segment (the planner: workout/planner.h). s: a whole number, 0 or
//   empty for the best proposal, any other for "another mix" (the same seed gives the same mix).
//   k: tracks kept where they are, "segment:id" pairs in play order separated by ",";
//   x: track ids never to choose, separated by ","; z: segments that get only their kept tracks,
//   separated by ",", or "*" for every segment (a saved workout shown as it was saved).
//   Swapping a track for the next best one is: keep every other track, freeze every other
//   segment, exclude the track.
//   Reply: lines separated by "\n", each a field record (values never hold "|" or a line break):
//     first  "|w<plan, as the host reads it>|s<seed>|n<segments>|d<planned s>|a<actual s>|f<segments filled>"
//     then for each segment, followed by its tracks in play order:
//            "|S<segment>|d<planned s>|a<actual s>|c<cadence at start>|C<cadence at end>|r<tolerance>
//             |L<lowest BPM accepted>|H<highest>|x<1 may end mid-track, else 0>|f<1 filled, else 0>
//             |m<why not filled, empty when filled>"
//            "|T<segment>|i<id>|a<artist>|t<title>|b<BPM>|e<BPM stepped to: BPM or twice it>
//             |l<length s>|h<1 half time, else 0>|k<1 kept, else 0>"
//     (shown here on two lines each; each is one line). A segment is filled when its tracks add up
//     to its time within 15 s (a "cut" segment: at least its time less 15 s). Tempos are written
//     with up to two decimals.
//
// listWorkoutPlans
//   Reply: one line per plan, the built-in templates first: "|i<id>|n<name>|w<plan>|b<1 built in, else 0>"
//   (built-in ids are t1..t5: easy run, progression run, tempo run, intervals, race pace).
// saveWorkoutPlan |n<name>|w<plan>       Reply: "|i<id>". The name must not be empty.
// removeWorkoutPlan |i<id>               Reply: empty. An id that names no saved plan removes nothing.
//
// saveWorkoutPlaylist |n<name>|g<genre>|d<description>|w<plan>|s<seed>|q<places>
//   Stores a normal playlist (as savePlaylist: found by playlistSearch, copied by copyPlaylist,
//   submitted) whose TracksOrder is the ids of q in order and whose PlayLen is the sum of their
//   lengths in seconds, and keeps the plan, the seed and q ("segment:id" pairs in play order)
//   beside it. Reply: "|i<playlist id>|l<play length s>". The name and q must not be empty.
// listWorkoutPlaylists
//   Reply: one line per playlist saved this way that still exists, newest first:
//   "|i<playlist id>|n<name>|g<genre>|d<description>|w<plan>|s<seed>|q<places>".

#include "core/host.h"
#include "library/track_library.h"

namespace pulsewright::workout {

// Installation, before the window thread starts. Creates the workout tables when missing, unless
// makeTables is false (a library another program holds locked); then the first save makes them.
void installWorkoutCommands(core::Host& host, library::TrackLibrary& library, bool makeTables = true);

// The reply of planWorkout for one argument text; raises as the command does. Any thread.
std::string planWorkoutReply(library::TrackLibrary& library, std::string_view arguments);

}  // namespace pulsewright::workout
