#pragma once
// The PCM format of the WAV work file that the decoders write and the tempo detector reads.
// One place, so that decoding writes exactly what measuring needs and nothing more.

namespace pulsewright::tempo_api {

inline constexpr int kWorkSampleRate = 22050;  // Hz
inline constexpr int kWorkChannels = 1;        // mono
inline constexpr int kWorkBitsPerSample = 16;  // signed little-endian PCM

}  // namespace pulsewright::tempo_api
