#pragma once
// The window messages of the scan subsystem: sent or posted by its workers, handled on the
// window thread, which calls the page function (docs/protocol.md, "Window messages"). The host
// refuses a number that another subsystem has taken.

namespace pulsewright::scan::message {

inline constexpr unsigned kFileScan = 1125;          // sent; w: 1 data (text), 2 cancelled, 3 done
inline constexpr unsigned kDecodeProgress = 1126;    // sent; w: percent x 10000
inline constexpr unsigned kDecodeFinished = 1127;    // sent; w: 0 decoded, 1 stopped, 2 failed
inline constexpr unsigned kTempo = 1128;             // sent or posted; l: float bits of the tempo
inline constexpr unsigned kAnalysisProgress = 1129;  // posted; l: percent 0..100
inline constexpr unsigned kAnalysisEnded = 1130;     // sent; w: 1 cancelled, 2 failed
inline constexpr unsigned kStartDetection = 1131;    // posted by getBPM

// The library-wide tempo measurement (sent, each with its payload text).
inline constexpr unsigned kMeasureTrack = 1230;     // one finished track
inline constexpr unsigned kMeasureProgress = 1231;  // overall progress
inline constexpr unsigned kMeasureEnded = 1232;     // w: 1 done, 2 cancelled

inline constexpr unsigned kDeviceCopyDone = 1270;  // sent; the device copy's report

}  // namespace pulsewright::scan::message
