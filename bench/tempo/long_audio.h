#pragma once
// Long work files made for the memory and time measurements of the tempo benchmark: a groove of
// even closed hi-hats at 200 per minute over a soft bass line whose note changes on every beat of
// 100 BPM. The hi-hats alone read as 200, so the octave is a close call and the method also makes
// its second pass (the bass analysis): the file exercises every stage of the measurement.

#include <filesystem>

namespace pulsewright::bench {

inline constexpr double kLongAudioBpm = 100.0;

// Writes `minutes` of the groove as a work file (mono, 16-bit, 22050 Hz) to `path`, through a
// temporary name, unless it is already there. False when it cannot be written.
bool writeLongAudio(const std::filesystem::path& path, double minutes);

}  // namespace pulsewright::bench
