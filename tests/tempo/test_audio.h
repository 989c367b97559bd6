#pragma once
// Audio made at test time for the tempo module's tests: click tracks, a drum pattern, noise and
// silence, and a WAV writer for every sample format the module must read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pulsewright::test {

enum class SampleFormat { pcm8, pcm16, pcm24, pcm32, float32 };

struct WavOptions {
  int sampleRate = 22050;
  int channels = 1;  // the signal is copied to every channel
  SampleFormat format = SampleFormat::pcm16;
  bool extraChunks = false;       // a LIST chunk and an odd-sized chunk before "data"
  bool extensibleHeader = false;  // WAVE_FORMAT_EXTENSIBLE
};

// Mono signal in [-1, 1].
using Signal = std::vector<float>;

Signal clickTrack(double bpm, double seconds, int sampleRate);
// Kick and closed hi-hat on every beat, a light snare on beats 2 and 4: a pattern whose beat is
// plain at any tempo (no subdivisions to tap instead, no accent strong enough to halve it).
Signal drumPattern(double bpm, double seconds, int sampleRate);
// drumPattern's beat whose tempo moves from startBpm to endBpm: gliding linearly over the whole
// length (glide), or in one step halfway (!glide).
Signal drumPatternChanging(double startBpm, double endBpm, double seconds, int sampleRate,
                           bool glide);
// A closed hi-hat on every eighth note, all at one level, and a kick of kickLevel (full scale 1)
// on every beat: an even stream whose beat is marked only by the kick.
Signal eighthNoteGroove(double bpm, double seconds, int sampleRate, float kickLevel);
// A bass line of held notes (with their octave), a new note every 60/changesPerMinute seconds,
// each fading in and out over 30 ms so that the changes make barely any onset of their own.
Signal bassLine(double changesPerMinute, double seconds, int sampleRate, float level);
// The sample-wise sum of two signals, as long as the longer one.
Signal mix(const Signal& a, const Signal& b);
Signal whiteNoise(double seconds, int sampleRate, float level);
// A steady sum of sines (Hz) at a constant level: sound without any beat.
Signal steadyTone(const std::vector<double>& frequencies, double seconds, int sampleRate,
                  float level);
Signal silence(double seconds, int sampleRate);

// The bytes of a complete WAV file holding the signal.
std::string wavBytes(const Signal& signal, const WavOptions& options = {});
void writeWav(const std::filesystem::path& file, const Signal& signal,
              const WavOptions& options = {});

}  // namespace pulsewright::test
