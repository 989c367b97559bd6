#pragma once
// The subcommands of the command line. Each reads its parsed arguments, runs on a Session, writes
// its results to standard output and its messages to standard error, and returns the exit status
// (see command_line.h).

#include <vector>

#include "cli/arguments.h"

namespace pulsewright::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // the job, or a part of it, failed
inline constexpr int kExitUsage = 2;          // a bad command line
inline constexpr int kExitInUse = 3;          // another Pulsewright holds the data folder
inline constexpr int kExitInterrupted = 130;  // Ctrl+C (or SIGTERM, SIGHUP): stopped in order

std::vector<OptionSpec> bpmOptions();
int runBpm(const Arguments& arguments);

std::vector<OptionSpec> scanOptions();
int runScan(const Arguments& arguments);

std::vector<OptionSpec> matchOptions();
int runMatch(const Arguments& arguments);

std::vector<OptionSpec> playlistsOptions();
int runPlaylists(const Arguments& arguments);

std::vector<OptionSpec> workoutOptions();
int runWorkout(const Arguments& arguments);

}  // namespace pulsewright::cli
