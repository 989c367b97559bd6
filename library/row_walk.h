#pragma once
// Walking a selection whose rows the page may change while it is being walked. A worker that hands
// each row to the page waits inside the page's handler, and the handler may change the library
// (a tempo corrected from inside onMatchBPM or onSubmitProgress). An open cursor over an index
// then meets a changed row again further on, or never: the walk here takes the ids of the
// selection first and then reads each row by its id, which no change moves. Every row selected
// at the start is handed over at most once and none is skipped; a row that no longer fits the
// selection when its turn comes is left out, and rows stored after the start are not walked.
//
// Threads: any; the connection is serialized. Raises CppSQLite3Exception when a statement fails.

#include <functional>
#include <string_view>

#include "library/track_library.h"

namespace pulsewright::library {

// Called with a cursor standing on one row; false ends the walk.
using RowVisitor = std::function<bool(const LibraryQuery& row)>;

// idSelection, with params bound, selects the id of each row (first column). rowById selects one
// row's columns with the id bound as ?1 and rowParams as ?2, ?3 ...; it may repeat the
// selection's condition, so that a row that stopped fitting is passed over.
void walkRowsOnce(TrackLibrary& library, std::string_view idSelection, SqlParams params,
                  std::string_view rowById, SqlParams rowParams, const RowVisitor& visit);

}  // namespace pulsewright::library
