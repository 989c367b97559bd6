#pragma once
// The tempo method.
//
//  1. Onset strength. A short-time spectrum (Hann window, ~46 ms, hop ~11.6 ms) is summed into
//     log-spaced bands, each band's magnitude log-compressed; the onset strength of a frame is the
//     summed rise of the bands since the frame two hops before (multi-band spectral flux), taken
//     relative to its moving mean and half-wave rectified.
//  2. Periodicity. The autocorrelation of the onset strength over the lags of 40..250 BPM gives
//     the candidate beat periods: its strongest peaks, each refined (step 4) to a precise period.
//  3. Octave choice. Each candidate and its relatives at x1/3, x1/2, x2/3, x3/2, x2 and x3 of the
//     tempo is checked against the onset pattern: the onset strength is folded at two beats of
//     that period in segments (each finding its own phase), and the pulse salience is the power
//     mean (exponent 1/2) of how far the two beat positions stand above the pattern's mean, so a
//     level whose every other "beat" falls on nothing is not taken for the beat. The choice
//     maximises salience x sqrt(beats per minute) (the matched filter's signal-to-noise ratio for
//     a pulse train) x a broad log-normal prior over the tempos people tap. No tempo is folded
//     into a fixed band. Then the metre: a candidate at 3/2 or 4/3 of the chosen tempo reads the
//     same cycle with three beats against two (four against three); folded over that shared
//     cycle, if its denser grid lands on the onsets as well as the chosen one, it is the beat (the
//     sparser grid is the easier fit, and the prior alone must not group an even stream in threes).
//     Last, when the half tempo of the choice scores nearly as well, where the chords change
//     decides (harmonic_change.h): the bass register's harmonic part, separated from the drums by
//     median filtering, gives a chord-change novelty; folded over two beats of the choice, if one
//     of the two beat positions sits at the floor (no more change than the quietest moment of the
//     cycle), those are the eighth notes between beats, and the half tempo is the beat. The bass
//     is analysed only for such close calls.
//  4. Precision. The phase of the pulse (at whichever harmonic of the beat carries most energy)
//     is measured in segments of a few beats; a weighted line through the unwrapped phases over
//     the whole file gives the exact mean beat frequency, so a steady track reads to a tenth.
//  5. No beat. Silence (peak below -60 dBFS), audio shorter than a few seconds, an onset
//     strength whose autocorrelation at the candidate periods does not stand clearly above what
//     random onsets give, or a chosen beat that barely rises above the pattern's mean in absolute
//     terms (the regular ripple of a steady tone is periodic, but it is no beat) yield no tempo.
//  6. Confidence. The score margin of the reported beat over its best rival reading (or, where the
//     chord changes decided, how clearly), and the beat's salience: a close call, an octave that
//     neither the onsets nor the harmony settled, or a weak beat flags the tempo for a person to
//     check. The margin says how firmly the onsets prefer a level, not whether a listener would
//     tap it: wrong octaves mostly win by as much as right ones. So a level is also in doubt when
//     the tempo lies far from the preferred tapping rate and nothing sounds halfway between its
//     beats (the onset strength folded over one beat in segments, its half-beat position below
//     the cycle's mean): without an eighth-note layer to anchor it, such a pulse is as easily
//     felt at half or double the rate, or grouped 3:4. Such a tempo is flagged, with an even
//     chance at best as its confidence.
//  7. Steadiness. The local tempo is measured in overlapping windows near the reported beat; when
//     it spans more than the tolerance of a right tempo, the track is unsteady, with that range.
//  8. Beats. Where each beat falls, by dynamic programming over the onset strength at the chosen
//     period (beat_tracker.h): for a click on the beat, locked to the music.
//
// The audio is read as a stream: the estimator keeps the onset strength (86 values a second, 4
// bytes each) and nothing of the audio itself, and reads the audio a second time only for the bass
// analysis of a close octave call. A work file holds at most 4 GiB (27 hours at 22050 Hz), whose
// onset strength is some 33 MB.
//
// A TempoEstimator holds the FFT plan and work buffers of one analysis thread: one per processor,
// used by one thread at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "tempo/audio_source.h"
#include "tempo/harmonic_change.h"
#include "tempo/real_fft.h"
#include "tempo/tempo_parameters.h"

namespace pulsewright::tempo {

struct TempoEstimate {
  bool hasTempo = false;
  double bpm = 0.0;           // rounded to TempoParameters::reportStepBpm; 0 without a tempo
  double periodicityZ = 0.0;  // strength of the periodicity, in standard errors of random onsets
  double seconds = 0.0;       // length of the audio read
  // How the beat was chosen, for the confidence:
  double octaveMargin = 0.0;    // score of the reported beat minus that of its best rival reading
  double denserShare = 0.0;     // the best denser relative's grid share against it (0: none)
  double harmonicShare = -1.0;  // the chord-change check's off-beat share; -1 when it did not run
  double salience = 0.0;        // the reported beat's pulse salience
  double halfBeatShare = 1.0;   // onset halfway between the reported beats against on them
  // How far the reading can be trusted, 0..1, and whether a person should check it (the octave or
  // metre decision was close, or the beat is weak); see TempoParameters.
  double confidence = 0.0;
  bool needsCheck = false;
  // Whether the local tempo drifts over the file, and its range (whole BPM; both the tempo when
  // steady or too short to tell).
  bool unsteady = false;
  double lowBpm = 0.0;
  double highBpm = 0.0;
  // Where the beats fall (beat_tracker.h): every beat's time in seconds, and the line through them
  // (a first beat at or after the start and an exact period; period 0 when unknown).
  std::vector<double> beats;
  double firstBeat = 0.0;
  double beatPeriod = 0.0;
};

class TempoEstimator {
 public:
  explicit TempoEstimator(const TempoParameters& parameters = {});
  ~TempoEstimator();
  TempoEstimator(const TempoEstimator&) = delete;
  TempoEstimator& operator=(const TempoEstimator&) = delete;

  // Progress callback: percent of the estimate done, 0..100, rising; may be empty.
  using Progress = std::function<void(int percent)>;

  // Reads the source from where it stands (normally its start) to its end.
  TempoEstimate estimate(AudioSource& source, const Progress& progress);
  // samples: one channel in [-1, 1]; sampleRate in Hz.
  TempoEstimate estimate(std::span<const float> samples, int sampleRate, const Progress& progress);

  // The onset strength of the last estimate (frames per second in lastFrameRate()); for tests and
  // the development tools.
  const std::vector<float>& lastOnsetStrength() const { return onset_; }
  double lastFrameRate() const { return frameRate_; }

 private:
  struct Analysis;  // per-rate set-up: FFT, window, band layout
  Analysis& analysisFor(int sampleRate);
  std::size_t phaseSegmentFrames(double period) const;
  // A candidate beat period (frames per beat) with its pulse salience and its score.
  struct Candidate {
    double period = 0.0;
    double salience = 0.0;
    double score = 0.0;
  };
  // The index of the beat to report instead of candidates[chosen]: a candidate 3/2 or 4/3 times as
  // fast whose denser grid lands on the onset pattern at least as well over the shared cycle,
  // else `chosen`.
  std::size_t preferDenserRelative(const std::vector<Candidate>& candidates, std::size_t chosen,
                                   double segmentFrames, double& bestShare) const;
  // The index of the beat to report instead of candidates[chosen]: its half tempo, when that
  // scores nearly as well and the chords change on only one beat in two of the chosen reading;
  // else `chosen`.
  std::size_t preferSlowerByHarmony(const std::vector<Candidate>& candidates, std::size_t chosen,
                                    AudioSource& source, double& share);
  // Every candidate beat: each refined autocorrelation lag (frames) at each metrical ratio that
  // lands between minPeriod and maxPeriod, once per period, scored.
  std::vector<Candidate> candidateBeats(const std::vector<double>& lags, double minPeriod,
                                        double maxPeriod, double segmentFrames) const;
  // The index of the beat to report (candidates.size() when none is salient enough); its margin
  // over the best other reading, its salience and the checks' shares go to result.
  std::size_t chooseBeat(const std::vector<Candidate>& candidates, double segmentFrames,
                         AudioSource& source, TempoEstimate& result);
  // The reported tempo of the beat of `period` frames, its confidence, its steadiness and its
  // beats; frameOffset: the time an onset frame stands for after its start, seconds.
  void describeBeat(double period, double segmentFrames, double frameOffset,
                    TempoEstimate& result) const;
  // Reads the whole source into onset_; its peak level and length go to peak and samples.
  void assessConfidence(TempoEstimate& result) const;
  // period: the reported beat, frames.
  void assessSteadiness(double period, TempoEstimate& result) const;
  void computeOnsetStrength(AudioSource& source, Analysis& analysis, const Progress& progress,
                            float& peak, std::uint64_t& samples);

  TempoParameters p_;
  std::map<int, std::unique_ptr<Analysis>> analyses_;  // by sample rate; normally one
  HarmonicChange harmonic_;
  std::vector<float> onset_;
  double frameRate_ = 0.0;
};

}  // namespace pulsewright::tempo
