#pragma once
// The window messages of the workout render (docs/protocol.md, "Window messages").

namespace pulsewright::render::message {

inline constexpr unsigned kRenderProgress = 1280;  // posted; text: the onRenderProgress record
inline constexpr unsigned kRenderDone = 1281;      // sent; text: the onRenderDone record

}  // namespace pulsewright::render::message
