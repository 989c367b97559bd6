#pragma once
// The numbered messages through which workers reach the page. Each is handled on the window
// thread, which formats the payload and calls the page function by name.

namespace pulsewright::core::message {

inline constexpr unsigned kFileScan = 1125;          // sent; w: 1 data (text), 2 cancelled, 3 done
inline constexpr unsigned kDecodeProgress = 1126;    // sent; w: percent x 10000
inline constexpr unsigned kDecodeFinished = 1127;    // sent; w: 0 decoded, 1 stopped, 2 failed
inline constexpr unsigned kTempo = 1128;             // sent or posted; l: float bits of the tempo
inline constexpr unsigned kAnalysisProgress = 1129;  // posted; l: percent 0..100
inline constexpr unsigned kAnalysisEnded = 1130;     // sent; w: 1 cancelled, 2 failed
inline constexpr unsigned kStartDetection = 1131;    // posted by getBPM
inline constexpr unsigned kSubmitEnded = 1132;       // sent; w: non-zero done, 0 cancelled/failed
inline constexpr unsigned kSubmitProgress = 1133;    // sent; w: tenths of a percent, l: stage
inline constexpr unsigned kMatchRow = 1134;          // sent; w: 1 with row text, 0 after the last
inline constexpr unsigned kCopyProgress = 1135;      // posted; w: c, l: p
inline constexpr unsigned kPlaylistRow = 1136;       // sent; w: 1 with row text, 0 after the last

// Messages of this program beyond the numbered set above start here.
inline constexpr unsigned kFirstPrivate = 1200;

// The library-wide tempo measurement (sent, each with its payload text).
inline constexpr unsigned kMeasureTrack = 1230;     // one finished track
inline constexpr unsigned kMeasureProgress = 1231;  // overall progress
inline constexpr unsigned kMeasureEnded = 1232;     // w: 1 done, 2 cancelled

}  // namespace pulsewright::core::message
