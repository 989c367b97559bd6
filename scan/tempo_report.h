#pragma once
// Keeps the confidence of a measurement in the library (library/tempo_checks.h), when the tempo
// module reports one: called on the measuring thread right after analyseFile found a tempo and
// the track was stored. A module without the report, or one that gives none, keeps nothing; a
// failure to store is logged and does not undo the measurement.

#include <string_view>

#include "library/track_library.h"
#include "scan/tempo_module.h"

namespace pulsewright::scan {

void keepTempoReport(library::TrackLibrary& library, std::string_view path,
                     AudioProcessor& processor, GetTempoReportFn getReport);

}  // namespace pulsewright::scan
