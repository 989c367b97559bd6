#pragma once
// The tempo detection run: answers getBPM for one audio file. It looks the track up in the
// library by its identity and answers at once when the tempo is known; otherwise it decodes the
// file into the WAV work file (the host's, normally <dataDir>/oldrate.dat), has the tempo module measure it, stores
// the track with Detection 1 (and, when the module reports it, the measurement's confidence:
// library/tempo_checks.h) and answers with the tempo. Progress is one percentage for the whole
// run: 0 to 50 while decoding, 50 to 100 while measuring.
//
// Page events, each carrying the request's identifier i:
//   onPercentDone      "|p<percent>|i<id>"
//   onDetectBPM        "|b<tempo>|i<id>"   (0.000000 when the measurement found no tempo)
//   onScanBPMError     "|i<id>|r<stage>"   DecodeMP3, DecodeWMA or BPMDetect
//   onScanBPMCancelled "|i<id>|r<stage>"   DecodeMP3, DecodeWMA or BPMDetect
// A run for an MP3 or WMA file ends with exactly one of the last three and sends nothing after
// it.
//
// "getBPM <path>|<id>|fresh" (an added third item) measures the file even when the library knows
// its identity, and stores nothing: the page shows the new tempo and keeps it only when the user
// accepts it (updateTrackBPM). Any other third item is ignored, as before. A file of another type that the library does not know ends without any event.
//
// The lookup is by identity, except for a file whose tag record has none (core::hasTagIdentity):
// such files would all share the digest of empty text, so they are found by their exact path.
//
// One run at a time: a getBPM that arrives while a run is under way is queued and starts when
// the current run has sent its final event, so two runs never share the request, the work file
// or the decoder. cancelScan stops the decode of the run under way (a measurement that has begun
// runs to its end); queued requests still run.
//
// Without a tempo module every run that would need a measurement ends with onScanBPMError
// "BPMDetect"; tempos the library knows are still answered.
//
// Threads: the commands and handlers run on the window thread; the MP3 decode and the
// measurement run on host workers; the module's notifications may come from any thread.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "core/host.h"
#include "library/track_library.h"
#include "platform/window_thread.h"
#include "scan/mp3_decoder.h"
#include "scan/tempo_module.h"
#include "scan/wma_decoder.h"

namespace pulsewright::scan {

struct DetectionRequest {
  std::string sourcePath;  // the file to measure, as the page gave it
  std::string requestId;   // echoed as field i of every event; may be empty
  std::string fileType;    // the last 3 bytes of sourcePath, lower-cased
  std::string wavPath;     // the work file, <dataDir>/oldrate.dat unless the host says otherwise
  bool fresh = false;      // measure without the library's answer, and store nothing
};

// getBPM's arguments: the path, "|", the request identifier; empty items are skipped and items
// after the second are ignored. wavPath is the host's work file.
DetectionRequest makeDetectionRequest(const std::string& arguments, const std::string& wavPath);

// The play length kept for the library: seconds rounded half up, 0 for anything not a length.
std::int32_t keptPlayLength(double seconds);

// The outcome of one measurement as the module reported it (first final notification wins).
struct MeasurementOutcome {
  enum class Kind { none, tempo, noTempo, cancelled, failed } kind = Kind::none;
  float bpm = 0.0f;
  std::int32_t code = 0;
};

class DetectionRun final : private DecodeNotifier, private WmaDecoderEvents {
 public:
  // processor may be null (no tempo module). Registers itself with the processor as its notifier.
  DetectionRun(core::Host& host, library::TrackLibrary& library, AudioProcessor* processor);
  // Stops the decoders and waits until their threads no longer touch this object.
  ~DetectionRun();
  DetectionRun(const DetectionRun&) = delete;
  DetectionRun& operator=(const DetectionRun&) = delete;

  // Before the first run: the module's optional confidence report, kept with each measured tempo.
  void setTempoReport(GetTempoReportFn getReport) { getReport_ = getReport; }

  // Window thread.
  std::string getBPM(const std::string& arguments);
  Mp3Decoder& mp3Decoder() { return mp3_; }
  WmaDecoder& wmaDecoder() { return wma_; }

  // Message handlers, window thread.
  void startDetection(const platform::Message& message);     // 1131
  void onDecodeProgress(const platform::Message& message);   // 1126
  void onDecodeFinished(const platform::Message& message);   // 1127
  void onTempo(const platform::Message& message);            // 1128
  void onAnalysisProgress(const platform::Message& message); // 1129
  void onAnalysisEnded(const platform::Message& message);    // 1130

  // Any thread; returns at once. Stops both decoders at their next packet and refuses later
  // decodes. A measurement under way is not interrupted (the module offers no cancel); the
  // host's worker registry joins it.
  void shutdown();

 private:
  enum class Phase { idle, starting, answered, decodingMp3, decodingWma, measuring };

  // The module's notifier: collects the outcome of the measurement under way and posts its
  // progress. Any thread.
  class ProcessorNotifier final : public DetectionNotifier {
   public:
    explicit ProcessorNotifier(platform::WindowThread& window) : window_(window) {}
    void arm(std::uint32_t serial);
    MeasurementOutcome disarm();

    void tempoFound(float bpm) override;
    void analysisProgress(std::int32_t unused, std::int32_t percent) override;
    void analysisCancelled(std::int32_t unused) override;
    void noTempo(std::int32_t unused) override;
    void analysisFailed(std::int32_t unused, std::int32_t code) override;

   private:
    void record(MeasurementOutcome outcome);

    platform::WindowThread& window_;
    std::mutex mutex_;
    bool armed_ = false;
    std::uint32_t serial_ = 0;
    MeasurementOutcome outcome_;
  };

  // DecodeNotifier, on the MP3 decode thread.
  void decodeProgress(double percent) override;
  void decodeFinished(std::int32_t outcome) override;
  // WmaDecoderEvents, window thread.
  void Progress(double percent) override;
  void DecodeFailed() override;

  void beginRun(DetectionRequest request);
  void endRun();
  void startDecode();
  void startMeasurement();
  void detectTempo(std::uint32_t serial, const DetectionRequest& request);
  void deliverOutcome(std::uint32_t serial, const DetectionRequest& request,
                      const MeasurementOutcome& outcome, std::int32_t playLength);

  void notifyPercent(double percent);
  void notifyTempo(double bpm);
  void notifyEnd(const char* function, const char* stage);
  bool isCurrent(std::uint32_t serial) const { return phase_ != Phase::idle && serial == serial_; }

  core::Host& host_;
  library::TrackLibrary& library_;
  AudioProcessor* processor_;
  GetTempoReportFn getReport_ = nullptr;
  ProcessorNotifier notifier_;
  Mp3Decoder mp3_;
  WmaDecoder wma_;

  // Window thread only.
  Phase phase_ = Phase::idle;
  std::uint32_t serial_ = 0;
  DetectionRequest request_;
  std::deque<DetectionRequest> pending_;
};

}  // namespace pulsewright::scan
