#pragma once
// The tempo detection run: answers getBPM for one audio file. It looks the track up in the
// library by its identity and answers at once when the tempo is known; otherwise it decodes the
// file into the WAV work file (the host's, normally <dataDir>/oldrate.dat), has the tempo module
// measure it, stores the track with Detection 1 (and, when the module reports it, the measurement's
// confidence: library/tempo_checks.h) and answers with the tempo. Progress is one percentage for the
// whole run: 0 to 50 while decoding, 50 to 100 while measuring. The lookup, the measurement and the
// storing are the library-wide measurement's too (scan/track_measurement.h); a library that
// fails to answer or to keep the tempo does not stop the run, and the page still gets the tempo.
//
// Its page functions (onPercentDone, onDetectBPM, onScanBPMError, onScanBPMCancelled), each
// carrying the request's identifier, and the added "fresh" request are in docs/protocol.md
// ("getBPM"). A run for a file of any format of core/audio_formats.h ends with exactly one of the
// last three and sends nothing after it; formats beyond MP3 and WMA report the stage
// "DecodeAudio", and a protected (DRM) file the added field e "drm".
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

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/host.h"
#include "library/track_library.h"
#include "platform/window_thread.h"
#include "scan/mp3_decoder.h"
#include "scan/tempo_module.h"
#include "scan/track_measurement.h"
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

class DetectionRun final : private DecodeNotifier, private WmaDecoderEvents {
 public:
  // processor may be null (no tempo module). Registers itself with the processor as its notifier.
  // cancelRequested is the scan subsystem's cancel flag, which cancelScan sets.
  DetectionRun(core::Host& host, library::TrackLibrary& library, AudioProcessor* processor,
               std::atomic<bool>& cancelRequested);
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
  void startDetection(const platform::Message& message);      // 1131
  void onDecodeProgress(const platform::Message& message);    // 1126
  void onDecodeFinished(const platform::Message& message);    // 1127
  void onTempo(const platform::Message& message);             // 1128
  void onAnalysisProgress(const platform::Message& message);  // 1129
  void onAnalysisEnded(const platform::Message& message);     // 1130

  // Any thread; returns at once. Stops both decoders at their next packet and refuses later
  // decodes. A measurement under way is not interrupted (the module offers no cancel); the
  // host's worker registry joins it.
  void shutdown();

 private:
  // decodingAudio: a format beyond MP3 and WMA (core/audio_formats.h), on the MP3 decoder.
  enum class Phase { idle, starting, answered, decodingMp3, decodingWma, decodingAudio, measuring };

  // DecodeNotifier, on the MP3 decode thread.
  void decodeProgress(double percent) override;
  void decodeFinished(std::int32_t outcome) override;
  // WmaDecoderEvents, window thread.
  void wmaProgress(double percent) override;
  void wmaDecodeFailed() override;

  void beginRun(DetectionRequest request);
  void endRun();
  void startDecode();
  void startMeasurement();
  void detectTempo(std::uint32_t serial, const DetectionRequest& request, TrackMeasurement& track);
  void deliverResult(std::uint32_t serial, const TrackResult& result);

  void notifyPercent(double percent);
  void notifyTempo(double bpm);
  // why: the added field e ("drm"), or null for none.
  void notifyEnd(const char* function, const char* stage, const char* why = nullptr);
  bool isCurrent(std::uint32_t serial) const { return phase_ != Phase::idle && serial == serial_; }

  core::Host& host_;
  std::atomic<bool>& cancelRequested_;
  library::TrackLibrary& library_;
  AudioProcessor* processor_;
  GetTempoReportFn getReport_ = nullptr;
  // The module's notifier; its progress is posted to the window thread with the run's serial.
  OutcomeCollector notifier_;
  Mp3Decoder mp3_;
  WmaDecoder wma_;

  // Window thread only.
  Phase phase_ = Phase::idle;
  std::uint32_t serial_ = 0;
  DetectionRequest request_;
  std::optional<TrackMeasurement> track_;  // the run's track, from its start
  std::deque<DetectionRequest> pending_;
};

}  // namespace pulsewright::scan
