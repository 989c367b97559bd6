#pragma once
// The window messages of the library subsystem: sent or posted by its workers (and by the scan
// subsystem's device copy, for onCopyProgress), handled on the window thread, which calls the
// page function (docs/protocol.md, "Window messages").

namespace pulsewright::library::message {

inline constexpr unsigned kMatchRow =
    1134;  // sent; w: 1 with a batch of rows (row_batch.h), 0 after the last
inline constexpr unsigned kCopyProgress = 1135;    // posted; w: c, l: p
inline constexpr unsigned kPlaylistRow = 1136;     // sent; w: 1 with row text, 0 after the last
inline constexpr unsigned kTrackListBatch = 1260;  // sent; text: one batch for onTrackList

}  // namespace pulsewright::library::message
