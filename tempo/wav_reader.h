#pragma once
// Reads a RIFF/WAVE file of linear PCM (8-, 16-, 24- or 32-bit integers) or IEEE float (32 or
// 64 bits), at any sample rate and channel count, into one channel of floats in [-1, 1].
//
// Chunks other than "fmt " and "data" (LIST, fact, cue, ...) are skipped, odd-sized chunks are
// padded as RIFF requires. A data chunk that declares more bytes than the file holds (a work file
// whose writer was cut short, or one written to a pipe) is read up to the last whole frame that is
// there; when not one frame is there the file counts as truncated. A data chunk that is declared
// empty is valid and gives no samples.
//
// Any thread may call readWav; it keeps no state.

#include <cstdint>
#include <string>
#include <vector>

#include "scan/audio_processor.h"

namespace pulsewright::tempo {

struct WavAudio {
  std::vector<float> samples;  // mono: the mean of all channels of each frame
  int sampleRate = 0;          // frames per second
  int channels = 0;            // channels in the file (before the mix to mono)
  double seconds() const {
    return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0;
  }
};

struct WavReadResult {
  bool ok = false;
  scan::AnalysisError error = scan::AnalysisError::cannotOpen;  // meaningful when !ok
  std::string message;                                          // for logs and tests
  WavAudio audio;
};

WavReadResult readWav(const std::string& path);

}  // namespace pulsewright::tempo
