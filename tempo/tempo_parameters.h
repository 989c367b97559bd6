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

  // --- Harmonic change (octave choice) -----------------------------------------------------------
  // When the half tempo of the chosen beat scores within harmonicMaxScoreGap of it (natural-log
  // units of the score: a factor e^0.25 = 1.28 in salience x sqrt(BPM) x prior), the onset pattern
  // does not settle the octave, and where the chords change decides.
  double harmonicMaxScoreGap = 0.25;
  // The register read for chord changes, Hz: the bass, from A1 to about B4, where the chord roots
  // lie and a melody seldom goes, so that its notes are not taken for chord changes.
  double harmonicLowHz = 55.0;
  double harmonicHighHz = 500.0;
  // The audio is low-passed and decimated to a rate of at least this many times harmonicHighHz
  // before the spectrum is taken: the filter cuts at 0.35 of the new rate, so 5 leaves its
  // transition band above the register and nothing aliases into it.
  double harmonicRateFactor = 5.0;
  // Analysis window, seconds (rounded to a power of two samples): 0.186 s gives 5.4 Hz bins, which
  // separate semitones from about 90 Hz up. Hop between frames, seconds: 23 ms.
  double harmonicWindowSeconds = 0.186;
  double harmonicHopSeconds = 0.0232;
  // Harmonic/percussive separation by median filtering: the harmonic estimate of a bin is its
  // median over harmonicMedianSeconds of frames (a held note survives, a drum hit shorter than
  // half of it does not), the percussive estimate its median over harmonicMedianHz of neighbouring
  // bins (a broadband hit survives, a tone's narrow peak does not); each bin keeps the share
  // H^2 / (H^2 + P^2) of its magnitude.
  double harmonicMedianSeconds = 0.72;
  double harmonicMedianHz = 92.0;
  // The chord-change novelty of a frame compares the chroma of the stretches before and after it,
  // each this many beats of the faster reading long: shorter than that beat, so that a change on
  // one beat does not spill over the next position checked.
  double harmonicNoveltyBeats = 0.75;
  // Chroma is compared only where the harmonic part of the register holds at least this level
  // (full scale = 1.0, as silencePeak): -60 dBFS. Below it the chroma's direction is noise (a
  // click track's faint spill into the bass), and a file that has no such tone for most of its
  // length gives no evidence at all.
  double harmonicMinLevel = 0.001;
  // The faster reading is dropped for its half when, in the chord-change novelty folded over two
  // of its beats, its weaker beat position rises above the cycle's floor (the moments of least
  // change) by less than this share of the stronger one's rise: one beat in two then sits at the
  // floor, as the eighth notes between beats do. A real beat that merely carries fewer changes
  // than the strong one (beats 2 and 4 against 1 and 3) still stands above the floor. Measured
  // on 103 pieces with a known tempo, the eighth-note positions reached at most 0.13 and the real
  // beats fell to 0.21 at the least; 0.17 is the middle of that gap.
  double harmonicOffBeatShare = 0.17;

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

  // --- Confidence ---------------------------------------------------------------------------------
  // The octave or metre decision is judged by the score margin of the reported beat over its best
  // rival reading (natural-log units: a factor e^margin in salience x sqrt(BPM) x prior). At
  // sureScoreMargin the decision counts as sure (confidence 1 on that side): 0.25 is the width of
  // the window inside which the onset pattern alone does not settle the octave (see
  // harmonicMaxScoreGap). Below closeScoreMargin the track is flagged for a person to check: 0.01
  // is a 1 % difference in evidence, within which another render or encoding of the same piece
  // swapped two readings (two renders of one validation piece put 170 and 85 within 0.01). A
  // wider margin flags more right readings than wrong ones: the wrong octaves mostly win by as
  // much as the right ones (margins of 0.2 to 0.6), so the margin is no guide to them.
  double sureScoreMargin = 0.25;
  double closeScoreMargin = 0.01;
  // A beat whose pulse salience is below weakBeatSalience is flagged as weak: 0.75 lies between the
  // quiet jazz and string pieces measured (0.4..0.7, half of whose readings are at another octave
  // or metre) and drum-led music (above 1).
  double weakBeatSalience = 0.75;
  // A level the onsets favour may still not be the one a listener taps: tapping studies find
  // listeners agreeing on one level for music near the preferred rate (priorCentreBpm) and
  // splitting between a level and its half or double further from it, and the eighth-note layer
  // between beats is what anchors the beat above it. A reported tempo at least
  // doubtfulLevelOctaves from priorCentreBpm (0.4: below 91 or above 158 BPM) whose half-beat
  // position carries at most unsubdividedHalfBeatShare of the beat's rise above the cycle's mean
  // (-0.15: it stands below the mean, nothing sounds there) is flagged. Both values were chosen
  // on every other file (sorted by name) of the development and validation sets together, from
  // steps of 0.05, and checked on the other files (see bench/tempo/README.md).
  double doubtfulLevelOctaves = 0.4;
  double unsubdividedHalfBeatShare = -0.15;

  // --- Steadiness --------------------------------------------------------------------------------
  // The local tempo is measured in windows of steadyWindowSeconds, half overlapping: 12 s holds
  // at least 8 beats at the slowest tempo and is short enough to follow a tempo change.
  double steadyWindowSeconds = 12.0;
  // The local beat is looked for within this share of the whole file's beat period either side:
  // 20 % follows a live drift or a change between neighbouring tempos (100 to 120) and stays clear
  // of the nearest metrical relative (a tempo 4/3 as fast has a period 25 % shorter).
  double steadySearchRange = 0.2;
  // A track is unsteady when its local tempo spans more than this share of the tempo: 4 % is the
  // tolerance within which a tempo counts as right (Accuracy1); a runner's stride set to a tempo
  // that drifts further is off the beat within a bar or two.
  double unsteadyShare = 0.04;

  // Reported tempos are rounded to this step, BPM.
  double reportStepBpm = 0.1;
};

}  // namespace pulsewright::tempo
