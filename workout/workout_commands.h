#pragma once
// The workout builder's plug-in: its page commands (planWorkout, listWorkoutPlans,
// saveWorkoutPlan, removeWorkoutPlan, saveWorkoutPlaylist, listWorkoutPlaylists), whose fields and
// replies are in docs/protocol.md, with the plan text's grammar in workout/workout_plan.h. Each
// runs on the window thread, does its work at once and replies; a plan that does not read, a bad
// argument or a library failure raises, which the command bridge turns into an
// "Error: <command>: <what>" reply (nothing is stored then). The builder starts no workers and
// sends no messages.

#include "core/host.h"
#include "library/track_library.h"
#include "workout/workout_store.h"

namespace pulsewright::workout {

// Installation, before the window thread starts. Creates the workout tables when missing, unless
// makeTables is false (a library another program holds locked); then the first save makes them.
void install(core::Host& host, library::TrackLibrary& library, bool makeTables = true);

// The reply of planWorkout for one argument text; raises as the command does. Any thread. With
// kept, the tracks come from its copy of the library (workout_store.h), else from the table.
std::string planWorkoutReply(library::TrackLibrary& library, std::string_view arguments,
                             PlanTracks* kept = nullptr);

}  // namespace pulsewright::workout
