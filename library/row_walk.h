#pragma once
// Reading a whole selection before any of it is handed on. A worker that hands each row to the
// page waits inside the page's handler, and the handler may change the library (a tempo corrected
// from inside onMatchBPM or onSubmitProgress). A cursor still open over an index then meets the
// changed row again further on, or misses one: reading every row first gives each row of the
// selection exactly once, as it was when the run began.
//
// Threads: any; the connection is serialized. Raises CppSQLite3Exception when the statement fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/track_library.h"

namespace pulsewright::library {

// One row: each column's text as the library returned it, nullopt for NULL.
using RowValues = std::vector<std::optional<std::string>>;

// Every row of the statement's selection, in the order the library returns them.
std::vector<RowValues> readAllRows(TrackLibrary& library, std::string_view statement,
                                   SqlParams params = {});

}  // namespace pulsewright::library
