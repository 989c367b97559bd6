#pragma once
// FFmpeg writes its diagnostics to the terminal unless told otherwise. Every decode calls
// routeFfmpegLog first, which sends them to the program's log instead (once per process).

namespace pulsewright::scan {

// Any thread; idempotent.
void routeFfmpegLog();

}  // namespace pulsewright::scan
