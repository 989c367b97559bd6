/*
 * Carries one tempo request at a time through lookup, decoding and measurement, moving from step
 * to step by window messages so that the run's state stays on the window thread. getBPM parses the
 * request and either queues it or begins a run; startDetection then answers from the library or
 * starts a decoder. A finished decode leads to a worker that measures the work file and sends its
 * result back as a message. phase_ and serial_ decide whether an arriving message still counts. A
 * run closes through endRun, which begins the next queued request.
 */
#include "scan/detection_run.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/audio_formats.h"
#include "core/c_format.h"
#include "core/field_record.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "scan/scan_messages.h"

namespace pulsewright::scan {
namespace {

namespace msg = scan::message;

enum AnalysisEnd : std::uint32_t { kAnalysisCancelled = 1, kAnalysisFailed = 2 };

platform::Message makeMessage(unsigned id, std::uint32_t w, std::int64_t l) {
  platform::Message message;
  message.id = id;
  message.w = w;
  message.l = l;
  return message;
}

// A message has no float field, so the tempo travels as its bit pattern: 120.0f becomes
// 0x42F00000, or 1123024896. Going through uint32_t keeps the widened value non-negative, and
// floatFromBits recovers exactly the same float.
std::int64_t floatBits(float value) { return std::bit_cast<std::uint32_t>(value); }
float floatFromBits(std::int64_t bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
}

// Touches A to Z only, so the result does not depend on the locale and the bytes of multi-byte
// characters stay as they are.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The returned starter holds host by reference, so the host must outlive the decoders that keep
// it.
WorkerStarter hostStarter(core::Host& host) {
  return [&host](std::string name, std::function<void()> body) {
    return host.startWorker(std::move(name), std::move(body));
  };
}

}  // namespace

// "/m/a.MP3|7|fresh" gives the path "/m/a.MP3", the identifier "7", fresh set and the file type
// "mp3". Only the exact third item "fresh" sets the flag, and a path of three bytes or fewer is
// its own file type.
DetectionRequest makeDetectionRequest(const std::string& arguments, const std::string& wavPath) {
  DetectionRequest request;
  core::TextSplitter items(arguments, "|");
  items.nextToken(request.sourcePath);
  items.nextToken(request.requestId);
  std::string option;
  request.fresh = items.nextToken(option) && option == "fresh";
  const std::size_t length = request.sourcePath.size();
  request.fileType =
      lowerAscii(length > 3 ? request.sourcePath.substr(length - 3) : request.sourcePath);
  request.wavPath = wavPath;
  return request;
}

// ---- the run ----

DetectionRun::DetectionRun(core::Host& host, library::TrackLibrary& library,
                           AudioProcessor* processor, std::atomic<bool>& cancelRequested)
    : host_(host),
      cancelRequested_(cancelRequested),
      library_(library),
      processor_(processor),
      notifier_([&window = host.window()](std::uint32_t serial, std::int32_t percent) {
        // The serial lets onAnalysisProgress drop a percentage that arrives after its run has
        // ended.
        window.post(makeMessage(msg::kAnalysisProgress, serial, percent));
      }),
      mp3_(*this, hostStarter(host)),
      wma_(host.window(), hostStarter(host), *this) {
  if (processor_ != nullptr) processor_->setNotifier(&notifier_);
}

// Both decoders call back into this object, so their threads must be idle before its members go.
// Abandoning them first keeps the waits from lasting for a whole decode.
DetectionRun::~DetectionRun() {
  shutdown();
  mp3_.waitUntilIdle();
  wma_.waitUntilIdle();
}

void DetectionRun::shutdown() {
  mp3_.abandon();
  wma_.abandon();
}

std::string DetectionRun::getBPM(const std::string& arguments) {
  host_.giveFocus();
  DetectionRequest request = makeDetectionRequest(arguments, host_.folders().workFilePath());
  if (phase_ != Phase::idle) {
    platform::logInfo("getBPM: request ", request.requestId, " waits for the run under way");
    pending_.push_back(std::move(request));
    return {};
  }
  beginRun(std::move(request));
  return {};
}

void DetectionRun::beginRun(DetectionRequest request) {
  // Clearing the flag here, when the run begins, withdraws a cancel that was meant for the run
  // before it, never one meant for this run.
  cancelRequested_ = false;
  request_ = std::move(request);
  // From here on, messages that carry an earlier run's serial fail isCurrent.
  ++serial_;
  phase_ = Phase::starting;
  host_.window().post(makeMessage(msg::kStartDetection, serial_, 0));
}

// The phase goes idle before the queue is looked at, so with nothing pending the next getBPM
// starts at once. This replaces request_ when a request is waiting, so callers must have finished
// with it.
void DetectionRun::endRun() {
  phase_ = Phase::idle;
  if (pending_.empty()) return;
  DetectionRequest next = std::move(pending_.front());
  pending_.pop_front();
  beginRun(std::move(next));
}

void DetectionRun::startDetection(const platform::Message& message) {
  if (!isCurrent(message.w) || phase_ != Phase::starting) return;
  track_.emplace(host_.tags(), library_, request_.sourcePath);
  // A lookup that fails is no answer: the file is measured as if the library did not know it.
  const std::optional<TrackResult> answer = request_.fresh ? std::nullopt : track_->lookUp();
  if (answer && answer->status == TrackResult::Status::known) {
    // The run stays open in this phase until onTempo handles the posted message; a getBPM arriving
    // meanwhile is queued.
    phase_ = Phase::answered;
    host_.window().post(
        makeMessage(msg::kTempo, serial_, floatBits(static_cast<float>(answer->bpm))));
    return;
  }
  startDecode();
}

void DetectionRun::startDecode() {
  const bool mp3 = request_.fileType == "mp3";
  const bool wma = request_.fileType == "wma";
  const core::AudioFormat* format = core::audioFormatOf(request_.sourcePath);
  // The formats beyond MP3 and WMA decode on the MP3 decoder's thread, which is FFmpeg's for
  // every format; their stage has its own name, so no page takes a FLAC file for an MP3.
  const bool other = !mp3 && !wma && format != nullptr && !format->classic;
  // Such a file gets no page event; the run just ends so that the queue moves on.
  if (!mp3 && !wma && !other) {
    platform::logInfo("getBPM: not an audio file the program reads: ", request_.sourcePath);
    endRun();
    return;
  }
  const char* decodeStage = mp3 ? "DecodeMP3" : wma ? "DecodeWMA" : "DecodeAudio";
  if (processor_ == nullptr) {
    platform::logWarning("getBPM: no tempo module, cannot measure ", request_.sourcePath);
    notifyEnd("onScanBPMError", "BPMDetect");
    return;
  }
  if (cancelRequested_) {
    // cancelScan came between getBPM and the start of the run: honour it.
    cancelRequested_ = false;
    notifyEnd("onScanBPMCancelled", decodeStage);
    return;
  }
  if (const std::string folder = platform::folderOfPath(request_.wavPath); !folder.empty())
    platform::ensureDir(folder);
  if (mp3 || other) {
    // The phase is set before the decoder starts, because the decode handlers ignore messages that
    // arrive in another phase. When start refuses, the run is ended here.
    phase_ = mp3 ? Phase::decodingMp3 : Phase::decodingAudio;
    if (!mp3_.start(request_.sourcePath, request_.wavPath))
      notifyEnd("onScanBPMError", decodeStage);
    return;
  }
  phase_ = Phase::decodingWma;
  wma_.setInputPath(request_.sourcePath);
  wma_.setOutputPath(request_.wavPath);
  wma_.start();
}

// ---- decoding ----

void DetectionRun::decodeProgress(double percent) {
  // Percent travels as an integer in ten-thousandths: 37.5 is sent as 375000, and onDecodeProgress
  // turns that into 18.75 of the whole run. The clamp keeps the value within 0 to 1000000.
  const double scaled = std::clamp(percent, 0.0, 100.0) * 10000.0;
  host_.window().send(makeMessage(msg::kDecodeProgress, static_cast<std::uint32_t>(scaled), 0));
}

void DetectionRun::decodeFinished(std::int32_t outcome) {
  host_.window().send(makeMessage(msg::kDecodeFinished, static_cast<std::uint32_t>(outcome), 0));
}

void DetectionRun::onDecodeProgress(const platform::Message& message) {
  if (phase_ != Phase::decodingMp3 && phase_ != Phase::decodingAudio) return;
  notifyPercent(message.w * 0.0001 * 0.5);
}

void DetectionRun::onDecodeFinished(const platform::Message& message) {
  // Decode messages carry no serial, so the phase alone tells whether one is expected.
  if (phase_ != Phase::decodingMp3 && phase_ != Phase::decodingAudio) return;
  const char* stage = phase_ == Phase::decodingMp3 ? "DecodeMP3" : "DecodeAudio";
  switch (static_cast<DecodeOutcome>(message.w)) {
    case DecodeOutcome::finished: startMeasurement(); break;
    case DecodeOutcome::stopped:
      cancelRequested_ = false;
      notifyEnd("onScanBPMCancelled", stage);
      break;
    case DecodeOutcome::failed: notifyEnd("onScanBPMError", stage); break;
    case DecodeOutcome::protectedAudio: notifyEnd("onScanBPMError", stage, "drm"); break;
  }
}

void DetectionRun::wmaProgress(double percent) {
  if (phase_ != Phase::decodingWma) return;
  // The percentage doubles as the end signal. A whole part of 100 means the decode is complete,
  // and 0 means cancelled if a stop was asked for, otherwise plain progress. 99.6 truncates to 99
  // and is reported as 49.8. Since 100 is tested first, a decode that completes is measured even
  // when a cancel is pending.
  const double whole = std::trunc(percent);
  if (whole == 100.0) {
    startMeasurement();
  } else if (whole == 0.0 && (cancelRequested_ || wma_.stopped())) {
    notifyEnd("onScanBPMCancelled", "DecodeWMA");
    cancelRequested_ = false;
  } else {
    notifyPercent(percent * 0.5);
  }
}

void DetectionRun::wmaDecodeFailed() {
  if (phase_ != Phase::decodingWma) return;
  notifyEnd("onScanBPMError", "DecodeWMA");
}

// ---- measuring ----

void DetectionRun::startMeasurement() {
  phase_ = Phase::measuring;
  // The worker gets its own copies of the serial, request and track, because request_, track_ and
  // serial_ belong to the window thread and change when another run begins.
  const std::uint32_t serial = serial_;
  if (!host_.startWorker("detect-tempo",
                         [this, serial, request = request_, track = *track_]() mutable {
                           detectTempo(serial, request, track);
                         })) {
    endRun();  // the program is ending
  }
}

void DetectionRun::detectTempo(std::uint32_t serial, const DetectionRequest& request,
                               TrackMeasurement& track) {
  TempoDetector detector{*processor_, notifier_, getReport_};
  deliverResult(serial, track.measure(detector, request.wavPath, !request.fresh, serial));
}

void DetectionRun::deliverResult(std::uint32_t serial, const TrackResult& result) {
  platform::WindowThread& window = host_.window();
  using Status = TrackResult::Status;
  // A tempo measured but not stored still goes to the page.
  const bool measured =
      result.status == Status::measured ||
      (result.status == Status::failed && result.stage == TrackResult::Stage::store);
  if (measured) {
    window.send(makeMessage(msg::kTempo, serial, floatBits(static_cast<float>(result.bpm))));
  } else if (result.status == Status::noTempo) {
    // Finding no tempo is an answer, not an error: the page gets onDetectBPM with a tempo of 0.
    window.send(makeMessage(msg::kTempo, serial, floatBits(0.0f)));
  } else {
    const std::uint32_t end =
        result.status == Status::cancelled ? kAnalysisCancelled : kAnalysisFailed;
    // The fields are the other way round from kTempo and kAnalysisProgress: w holds how the
    // analysis ended and l holds the serial.
    window.send(makeMessage(msg::kAnalysisEnded, end, serial));
  }
}

void DetectionRun::onTempo(const platform::Message& message) {
  // No phase is checked, since a tempo may come from the library (answered) or from a measurement
  // (measuring).
  if (!isCurrent(message.w)) return;
  notifyTempo(floatFromBits(message.l));
}

void DetectionRun::onAnalysisProgress(const platform::Message& message) {
  if (!isCurrent(message.w) || phase_ != Phase::measuring) return;
  const auto percent = static_cast<double>(std::clamp<std::int64_t>(message.l, 0, 100));
  // Measuring fills the second half of the scale: 40 percent of the analysis shows as 70.
  notifyPercent(50.0 + percent * 0.5);
}

void DetectionRun::onAnalysisEnded(const platform::Message& message) {
  // The sign is tested before the cast, which would otherwise turn a negative value into some
  // large serial.
  if (message.l < 0 || !isCurrent(static_cast<std::uint32_t>(message.l)) ||
      phase_ != Phase::measuring)
    return;
  if (message.w == kAnalysisCancelled) notifyEnd("onScanBPMCancelled", "BPMDetect");
  if (message.w == kAnalysisFailed) notifyEnd("onScanBPMError", "BPMDetect");
}

// ---- page events ----

void DetectionRun::notifyPercent(double percent) {
  core::FieldWriter payload;
  payload.add('p', core::formatF(percent)).add('i', request_.requestId);
  host_.notifyPage("onPercentDone", payload.text());
}

void DetectionRun::notifyTempo(double bpm) {
  core::FieldWriter payload;
  payload.add('b', core::formatF(bpm)).add('i', request_.requestId);
  host_.notifyPage("onDetectBPM", payload.text());
  // Ending comes after the page call, so a getBPM made from inside that call is queued and then
  // started here.
  endRun();
}

void DetectionRun::notifyEnd(const char* function, const char* stage, const char* why) {
  core::FieldWriter payload;
  payload.add('i', request_.requestId).add('r', stage);
  if (why != nullptr) payload.add('e', why);
  host_.notifyPage(function, payload.text());
  endRun();
}

}  // namespace pulsewright::scan
