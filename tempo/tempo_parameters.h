#pragma once
// Every constant of the tempo method, in one place, with its unit and the reason for its value.
// The method is described in tempo_estimator.h.

namespace pulsewright::tempo {

struct TempoParameters {
  // --- Spectral analysis -------------------------------------------------------------------
  // Length of the analysis window, seconds. Rounded to the nearest power of two samples
  // (1024 at 22050 Hz). ~46 ms resolves the low bands (kick drums) while still separating
  // onsets a 16th note apart at 200 BPM (75 ms).
  double windowSeconds = 0.0464;
  // Hop between frames as a fraction of the window: 1/4 gives ~11.6 ms frames (86 per second),
  // fine enough for a period error under 1 % at 200 BPM before any refinement.
  int hopsPerWindow = 4;
  // The onset bands: log-spaced from lowestBandHz up to highestBandHz (or the Nyquist frequency),
  // bandsPerOctave per octave. Below 30 Hz there is rumble, not rhythm; above 11 kHz little but
  // cymbal noise that the lower bands already time.
  double lowestBandHz = 30.0;
  double highestBandHz = 11000.0;
  double bandsPerOctave = 3.0;
  // Log compression: each band's magnitude m (1.0 = a full-scale sine) becomes log(1 + C*m).
  // C = 1000 makes the curve logarithmic above -60 dB, so quiet and loud passages weigh alike
  // and the flux measures relative (perceived) change.
  double logCompression = 1000.0;
  // The flux compares a frame with the one this many hops before it: two hops, so that the two
  // windows overlap by half and a single onset is not split across several small differences.
  int fluxLagHops = 2;
  // The onset strength is taken relative to its moving mean over this many seconds (centred),
  // then half-wave rectified: sustained change (vibrato, swells) does not count as onsets.
  double localMeanSeconds = 0.5;

  // --- Tempo range and prior ------------------------------------------------------------------
  // Tempos considered, BPM. Almost all music people tap lies within 40..250 BPM.
  double minBpm = 40.0;
  double maxBpm = 250.0;
  // The prior over tapped tempos: log-normal, peaking at priorCentreBpm, with a standard deviation
  // of priorWidthOctaves. Listeners' preferred tapping rate is near 2 Hz (120 BPM) and the
  // distribution of tapped tempos spans roughly an octave either side; a broad prior leaves the
  // octave choice to the evidence in the audio and only breaks near-ties.
  double priorCentreBpm = 120.0;
  double priorWidthOctaves = 1.0;

  // --- Candidates and octave choice --------------------------------------------------------------
  // Number of autocorrelation peaks taken as candidate beat periods.
  int candidatePeaks = 4;
  // Length of the segments in which the pulse fit finds its own phase: at least segmentSeconds
  // and segmentBeats beats of the candidate. Short enough that a drifting live tempo stays in
  // phase; long enough (16 beats) that the best phase of a slow candidate is not just the luckiest
  // of many noisy positions, which would favour slow tempos.
  double segmentSeconds = 8.0;
  double segmentBeats = 16.0;
  // The evidence for a tempo is the salience of one beat times (number of beats)^beatCountWeight.
  // 0.5 is the matched filter's signal-to-noise ratio for a train of equal pulses in noise: twice
  // the beats at the same strength is sqrt(2) times the evidence.
  double beatCountWeight = 0.5;
  // Timing tolerance of the pulse fit, seconds (one side): onsets this close to the beat count as
  // on it. The same at every tempo, so that no candidate period gets a sharper measure than another.
  double pulseToleranceSeconds = 0.025;

  // Metrical relatives: a candidate whose tempo is 3/2 or 4/3 of the chosen one is its denser
  // reading of the same cycle (three beats against two, four against three). When the denser grid
  // lands on the onset pattern as well as the chosen one over that shared cycle, it is the beat:
  // each of its points must fall on an onset, and a sparser grid, with fewer points to place, is
  // the easier fit, so equal evidence favours the denser reading; the prior alone, which prefers
  // tempos near 120, must not group an even stream of onsets in threes. The ratio holds within
  // relativeTolerance (a fraction): 3 % admits a relative found from another autocorrelation peak
  // and stays clear of the next simple ratios (5/4 is 6 % from 4/3).
  double relativeTolerance = 0.03;
  // "As well as": the denser grid's salience over the shared cycle is at least this share of the
  // sparser grid's. 0.95 counts as a tie what an even, unaccented stream gives (the two grids
  // then differ by well under 1 %, either way); on the development corpus no denser relative that
  // is not the beat reached even 80 %.
  double denserGridShare = 0.95;

  // --- Refinement -----------------------------------------------------------------------------
  // The beat phase is measured in segments of at least phaseSegmentBeats beats and
  // phaseSegmentSeconds: the phase may turn by less than half a cycle from one segment to the
  // next, so a period off by up to 1/(2 x 4) = 12 % is still pulled in.
  double phaseSegmentBeats = 4.0;
  double phaseSegmentSeconds = 2.0;
  // Search range of the precise period around the chosen one, as a fraction of it (each side).
  double refineRange = 0.02;
  // Harmonics of the beat frequency summed in the precise search: the h-th harmonic narrows the
  // peak h times, so 4 harmonics give a tenth of a BPM on a minute of steady music.
  int refineHarmonics = 4;

  // --- Is there a beat at all ---------------------------------------------------------------------
  // Peak level of the whole file below which it counts as silence (full scale = 1.0): -60 dBFS.
  double silencePeak = 0.001;
  // The normalised autocorrelation of the onset strength at the beat period must stand this many
  // standard errors (1/sqrt(frames)) above zero; random onsets (noise) reach about 3.
  double minPeriodicityZ = 6.0;
  // A beat must also stand out in absolute terms: the salience of the chosen beat (how far the
  // beat positions stand above the pattern's mean, in summed rise of the log band magnitudes,
  // nepers per frame) at least this. 0.2 is a rise of about 1.7 dB in one band, or 1 dB in two, on
  // every beat. A steady tone or chord has a faint but perfectly periodic ripple (the window
  // sliding against the waveform) whose normalised autocorrelation alone looks like a strong beat;
  // its salience stays below 0.1, that of the faintest music measured (a quiet jazz trio) above 0.4.
  double minBeatSalience = 0.2;
  // Shortest audio measured, seconds: fewer than about three beats at the slowest tempo cannot
  // show a period.
  double minSeconds = 3.0;

  // Reported tempos are rounded to this step, BPM.
  double reportStepBpm = 0.1;
};

}  // namespace pulsewright::tempo
