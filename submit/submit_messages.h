#pragma once
// The window messages of the submission worker, handled on the window thread, which calls the
// page function (docs/protocol.md, "Window messages").

namespace pulsewright::submit::message {

inline constexpr unsigned kSubmitEnded = 1132;     // sent; w: non-zero done, 0 cancelled/failed
inline constexpr unsigned kSubmitProgress = 1133;  // sent; w: tenths of a percent, l: stage
// Posted once a sent run has marked its rows: text, what a run would send now (submitPreview).
inline constexpr unsigned kSubmitSettled = 1290;

}  // namespace pulsewright::submit::message
