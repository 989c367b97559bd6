#pragma once
// Where the beats fall: given the onset strength and the beat period the estimate chose, the
// beats are the onsets that best fit a train of that period (dynamic programming over the onset
// strength, each beat one period after the one before it give or take a drift, as in Ellis,
// "Beat tracking by dynamic programming", 2007), each refined to a fraction of a frame. A steady
// track is then summed up by a line through its beats (a first beat and an exact period), which
// holds to the beat over the whole track where the rounded tempo would drift off it; an unsteady
// one keeps its beat times.

#include <cstddef>
#include <vector>

namespace pulsewright::tempo {

struct BeatGrid {
  std::vector<double> beats;  // seconds from the start of the audio, rising
  double firstBeat = 0.0;     // the line's first beat at or after the start, seconds
  double period = 0.0;        // the line's period, seconds; 0 when there are too few beats
};

// onset: onset strength at frameRate frames a second, frame f standing for the time
// f / frameRate + frameOffsetSeconds; period: frames per beat.
BeatGrid trackBeats(const std::vector<float>& onset, double frameRate, double frameOffsetSeconds,
                    double period);

}  // namespace pulsewright::tempo
