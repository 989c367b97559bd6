#pragma once
// The work files the program writes into its data folder, and the removal of those that a run
// which ended without cleaning up (killed, crashed, power lost) left behind.
//
// The program's own names, and only these, are touched:
//   oldrate-measure-<pid>-<n>.dat   a library measurement's worker (scan/library_measure.cpp)
//   oldrate-console-<pid>.dat       a console run (app/main.cpp)
//   <work file>.XXXXXX              a WAV writer's temporary file (scan/wav_writer.h), for each of
//                                   the names above and for oldrate.dat
// A name with a process id is stale once no process of that id runs. oldrate.dat's temporaries
// carry no id: only the instance that holds the data folder writes oldrate.dat, so only it may
// remove them. oldrate.dat itself is the tempo request's work file and stays.
//
// Threads: any; call at start, before any decode of this process begins.

#include <cstddef>
#include <string>

namespace pulsewright::scan {

// True when name is one of the work files above whose writer no longer runs (for oldrate.dat's
// temporaries: when holdsDataFolder). Exposed for tests.
bool isStaleWorkFileName(const std::string& name, bool holdsDataFolder);

// Removes the stale work files from dataDir; returns how many were removed. Other files, folders
// and links are never touched.
std::size_t removeStaleWorkFiles(const std::string& dataDir, bool holdsDataFolder);

}  // namespace pulsewright::scan
