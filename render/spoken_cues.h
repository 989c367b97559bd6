#pragma once
// Spoken cues at segment changes ("Interval 3 of 6: 178 steps, 2 minutes"), in the page's
// language, synthesised with espeak-ng and resampled to the render's rate.
//
// Threads: any; espeak-ng keeps process-wide state, so synthesis is serialised here.

#include <optional>
#include <string>

#include "render/audio_render.h"

namespace pulsewright::render {

// The cue's words for a segment, in language ("en", "de", "fr", "es"; others get English):
// "Interval <n> of <count>: <cadence> steps, <duration>", a ramp as "<from> to <to> steps".
std::string cueText(const std::string& language, int number, int count, double cadenceFrom,
                    double cadenceTo, int seconds);

// Empty when cues can be spoken; otherwise why not, for the user ("espeak-ng has no voice data").
std::string cueUnavailableReason();

// The text spoken in language's voice (English when espeak-ng has no voice for it); nullopt
// with reason set when espeak-ng cannot speak.
std::optional<CueAudio> speakCue(const std::string& text, const std::string& language,
                                 std::string& reason);

}  // namespace pulsewright::render
