#pragma once
// The interface between the host and the tempo detector module.
//
// The module is a shared library loaded at start with dlopen; it exports
//   extern "C" pulsewright::tempo_api::AudioProcessor* GetAudioProcessor();
// which returns one processor owned by the module (never deleted by the host), and
//   extern "C" pulsewright::tempo_api::AudioProcessor* CreateAudioProcessor();
//   extern "C" void DestroyAudioProcessor(pulsewright::tempo_api::AudioProcessor*);
// which make and free independent processors, one per worker of a batch measurement.
//
// The order of the virtual functions is part of the module's binary interface: positions 0 to 7
// are those the host calls by position. Positions 3, 4 and 6 are kept free and never called.
//
// Per measurement the host calls, on one thread: analyseFile, getPlayLength, concludeRun(100),
// endRun. analyseFile reports through the notifier before it returns: analysisProgress while it
// works, then exactly one of tempoFound, noTempo, analysisFailed or analysisCancelled.

#include <cstdint>

namespace pulsewright::tempo_api {

class DetectionNotifier {
 public:
  virtual void tempoFound(float bpm) = 0;                                        // 0
  virtual void analysisProgress(std::int32_t unused, std::int32_t percent) = 0;  // 1
  virtual void analysisCancelled(std::int32_t unused) = 0;                       // 2
  virtual void noTempo(std::int32_t unused) = 0;                                 // 3
  virtual void analysisFailed(std::int32_t unused, std::int32_t code) = 0;       // 4

 protected:
  ~DetectionNotifier() = default;
};

class AudioProcessor {
 public:
  virtual void setNotifier(DetectionNotifier* notifier) = 0;  // 0
  // Measures the PCM WAV file at wavPath (UTF-8 or raw bytes). Returns when the measurement is
  // complete and its final notification has been made.
  virtual void analyseFile(const char* wavPath) = 0;   // 1
  virtual void endRun() = 0;                           // 2
  virtual void reserved3() {}                          // 3
  virtual void reserved4() {}                          // 4
  virtual void concludeRun(std::int32_t percent) = 0;  // 5
  virtual void reserved6() {}                          // 6
  // Writes the play length of the last analysed file, in seconds.
  virtual void getPlayLength(double* seconds) = 0;  // 7

 protected:
  ~AudioProcessor() = default;
};

using GetAudioProcessorFn = AudioProcessor* (*)();
using CreateAudioProcessorFn = AudioProcessor* (*)();
using DestroyAudioProcessorFn = void (*)(AudioProcessor*);

inline constexpr const char* kGetAudioProcessorSymbol = "GetAudioProcessor";
inline constexpr const char* kCreateAudioProcessorSymbol = "CreateAudioProcessor";
inline constexpr const char* kDestroyAudioProcessorSymbol = "DestroyAudioProcessor";

// Optional export: how far the last measurement of a processor can be trusted, and whether its
// tempo drifts,
//   extern "C" std::int32_t GetTempoReport(pulsewright::tempo_api::AudioProcessor*,
//   pulsewright::tempo_api::TempoReport*);
// called on the processor's thread after analyseFile; returns 1 and fills the report when that
// measurement found a tempo, else 0. The caller sets `size` to the size of the structure it
// knows; the module fills no more than that, so fields may be added at the end. A module
// without the export is used as before (no confidence is kept).
struct TempoReport {
  std::uint32_t size = sizeof(TempoReport);
  float confidence = 0.0f;  // 0 (a guess) .. 1 (sure)
  std::int32_t flags = 0;   // kTempoNeedsCheck, kTempoUnsteady
  float lowBpm = 0.0f;      // the range of the local tempo (both the tempo when steady)
  float highBpm = 0.0f;
  // Added later (a module or host that knows only the fields above gives or takes a smaller size):
  // where the beats fall. firstBeat: a beat at or after the start, in seconds; beatPeriod: the
  // exact period of a steady beat through it, in seconds (0: unknown). beats: every beat's time in
  // seconds, rising, beatCount of them, owned by the processor and valid until its next
  // analyseFile (null with 0 when there are none).
  float firstBeat = 0.0f;
  float beatPeriod = 0.0f;
  std::int32_t beatCount = 0;
  const float* beats = nullptr;
};
// The size of the report before the beats were added to it.
inline constexpr std::uint32_t kTempoReportSizeWithoutBeats = 5 * 4;
inline constexpr std::int32_t kTempoNeedsCheck =
    1;  // the octave or metre call was close or is in doubt, or the beat weak
inline constexpr std::int32_t kTempoUnsteady = 2;  // the tempo drifts over the track

using GetTempoReportFn = std::int32_t (*)(AudioProcessor*, TempoReport*);
inline constexpr const char* kGetTempoReportSymbol = "GetTempoReport";

// Error codes passed to analysisFailed.
enum class AnalysisError : std::int32_t {
  cannotOpen = 1,
  notWav = 2,
  unsupportedFormat = 3,
  truncated = 4,
  internal = 5,  // the measurement itself failed (out of memory, for instance)
};

}  // namespace pulsewright::tempo_api
