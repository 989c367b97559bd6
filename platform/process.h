#pragma once
// This process's id and whether another one still runs, for the work files named after the
// process that made them (a killed run's files are removed by the next).

#include <cstdint>

namespace pulsewright::platform {

std::uint64_t currentProcessId();
// A process of this id runs (or runs under another user, which still makes its files not ours
// to remove).
bool processRuns(std::uint64_t id);

}  // namespace pulsewright::platform
