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
// Call order: analyse() once per file, then offBeatShare() for as many beat periods as needed.
// One instance per analysis thread, used by one thread at a time.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "tempo/real_fft.h"
#include "tempo/tempo_parameters.h"

namespace pulsewright::tempo {

class HarmonicChange {
 public:
  explicit HarmonicChange(const TempoParameters& parameters);
  ~HarmonicChange();
  HarmonicChange(const HarmonicChange&) = delete;
  HarmonicChange& operator=(const HarmonicChange&) = delete;

  // samples: one channel in [-1, 1]; sampleRate in Hz. Replaces the previous file's chroma.
  void analyse(std::span<const float> samples, int sampleRate);

  // For a reading whose beat lasts fastPeriodSeconds: the chord-change novelty folded over two of
  // its beats; the rise of the weaker beat position above the cycle's floor (its least novelty),
  // as a share of the stronger position's rise. Near 1 when chords change on every beat of the
  // reading alike; near 0 when one beat in two carries no more change than the quietest moment
  // (the reading is twice the beat); 1 when nothing stands out (no evidence either way).
  double offBeatShare(double fastPeriodSeconds) const;

 private:
  void spectrogram(const std::vector<float>& decimated, double rate);
  void separateAndFold(double binHz);

  TempoParameters p_;
  std::unique_ptr<RealFft> fft_;
  std::vector<float> window_;
  std::size_t firstBin_ = 0;
  std::size_t bins_ = 0;
  std::vector<float> magnitude_;  // frames x bins_, frame-major
  std::vector<float> harmonic_;   // the median estimates, laid out as magnitude_; kept between
  std::vector<float> percussive_; // files so that their memory is not requested anew each time
  std::vector<double> chroma_;     // frames x 12, frame-major
  std::size_t frames_ = 0;
  double frameRate_ = 0.0;         // chroma frames per second
};

}  // namespace pulsewright::tempo
