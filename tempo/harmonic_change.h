#pragma once
// Where the chords change, for the octave choice between a beat and its double.
//
// Chords change on beats, mostly on the strong ones, and almost never on the eighth note between
// two beats. The bass register of the audio is split into its harmonic and percussive parts by
// median filtering its spectrogram (a tone is steady across time, a drum hit is broad across
// frequency), the harmonic part folded into a 12-class chroma, and the chord-change novelty of
// a frame is the cosine distance between the chroma of the stretch before it and of the stretch
// after it. Drums therefore do not count as changes, and a melody above the bass hardly does.
// Where the register holds next to no tone (a click track), the chroma's direction is noise and
// gives no evidence. The work is done only for the files whose octave the onsets leave open.
//
// The audio is read as a stream, in one pass per question, and every stage keeps only the few
// frames its filters reach: the memory does not grow with the length of the file.
// One instance per analysis thread, used by one thread at a time.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "tempo/audio_source.h"
#include "tempo/real_fft.h"
#include "tempo/tempo_parameters.h"

namespace pulsewright::tempo {

class HarmonicChange {
 public:
  explicit HarmonicChange(const TempoParameters& parameters);
  ~HarmonicChange();
  HarmonicChange(const HarmonicChange&) = delete;
  HarmonicChange& operator=(const HarmonicChange&) = delete;

  // Reads the source from its start. For a reading whose beat lasts fastPeriodSeconds: the
  // chord-change novelty folded over two of its beats; the rise of the weaker beat position above
  // the cycle's floor (its least novelty), as a share of the stronger position's rise. Near 1 when
  // chords change on every beat of the reading alike; near 0 when one beat in two carries no more
  // change than the quietest moment (the reading is twice the beat); 1 when nothing stands out or
  // the audio cannot be read again (no evidence either way).
  double offBeatShare(AudioSource& source, double fastPeriodSeconds);

 private:
  TempoParameters p_;
  std::unique_ptr<RealFft> fft_;  // kept between files: planning is dear
  std::vector<float> window_;
};

}  // namespace pulsewright::tempo
