#pragma once
// The workout render's page commands: renderSettings, setRenderSettings, renderWorkout,
// cancelRenderWorkout (fields and replies in docs/protocol.md). The commands run on the window
// thread; renderWorkout reads the library there and renders on a host worker, one render at a
// time, reporting with onRenderProgress and closing every run with onRenderDone.

#include <string>

#include "core/host.h"
#include "library/track_library.h"
#include "render/workout_render.h"

namespace pulsewright::render {

// The settings, per user: the stretch limit in percent, the fade at a cut in seconds, the bit
// rate in kbit/s, the format ("mp3" or "m4a") and the cross-fade in seconds.
inline constexpr const char* kStretchSetting = "Software\\Kestrelune\\Pulsewright\\RenderStretch";
inline constexpr const char* kFadeSetting = "Software\\Kestrelune\\Pulsewright\\RenderFade";
inline constexpr const char* kBitRateSetting = "Software\\Kestrelune\\Pulsewright\\RenderBitRate";
inline constexpr const char* kFormatSetting = "Software\\Kestrelune\\Pulsewright\\RenderFormat";
// Seconds a segment's tracks overlap in one continuous file; 0 (the default) is off.
inline constexpr const char* kCrossfadeSetting =
    "Software\\Kestrelune\\Pulsewright\\RenderCrossfade";

// The stored settings (defaults where a value is missing or does not read).
RenderSettings storedSettings(core::Host& host);

// The request renderWorkout makes of its argument text; raises std::invalid_argument or
// std::runtime_error (naming what is wrong), PlanError, CppSQLite3Exception.
RenderRequest renderRequest(core::Host& host, library::TrackLibrary& library,
                            const std::string& arguments);

// The onRenderDone record of a report.
std::string doneRecord(const RenderReport& report);

// Installation, before the window thread starts.
void install(core::Host& host, library::TrackLibrary& library);

}  // namespace pulsewright::render
