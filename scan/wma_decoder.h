#pragma once
// The WMA decoder: a stand-in for the program's WMA decoding control that keeps the control's
// contract. The window thread sets the input and output paths and calls start; the decode runs on
// a thread of its own and raises the wmaProgress event on the window thread: percent done from 0 to
// 100 about five times a second, 100 when the WAV file is complete. stop ends a running decode,
// which then raises wmaProgress(0) as its last event. stop without a running decode does nothing.
//
// Beyond the control: a decode that fails (the file is not audio, cannot be read, has no duration
// or samples) raises wmaDecodeFailed as its last event, where the control would go silent, so the
// run that waits for it can end.
//
// Every event is delivered on the window thread, and only for the decode started last: events of
// a decode that a later start replaced are dropped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window_thread.h"
#include "scan/mp3_decoder.h"

namespace pulsewright::scan {

// The control's events, on the window thread.
class WmaDecoderEvents {
 public:
  virtual void wmaProgress(double percent) = 0;
  virtual void wmaDecodeFailed() = 0;

 protected:
  ~WmaDecoderEvents() = default;
};

class WmaDecoder {
 public:
  // The events are posted to `window`; they must find this object and `events` alive, so both
  // live until the window thread has stopped.
  WmaDecoder(platform::WindowThread& window, WorkerStarter startWorker, WmaDecoderEvents& events);
  // Stops a running decode and waits until its thread no longer touches this object.
  ~WmaDecoder();
  WmaDecoder(const WmaDecoder&) = delete;
  WmaDecoder& operator=(const WmaDecoder&) = delete;

  // Window thread: the control's properties and methods.
  void setInputPath(std::string path) { inputPath_ = std::move(path); }
  const std::string& inputPath() const { return inputPath_; }
  void setOutputPath(std::string path) { outputPath_ = std::move(path); }
  const std::string& outputPath() const { return outputPath_; }
  // Begins decoding the input path into the output path; a decode still running is stopped first
  // and its events are dropped. When no thread can be started, wmaDecodeFailed is raised.
  void start();
  void stop();

  // Window thread. True when stop ended the decode started last.
  bool stopped() const { return stopped_; }

  // Any thread: ends every decode at its next packet, for good (the program is ending).
  void abandon() { abandoned_ = true; }
  // Any thread but the window thread: blocks until no decode thread touches this object.
  void waitUntilIdle();

 private:
  struct Run;
  enum class Event { progress, completed, stopped, failed };
  void decodeWma(const std::shared_ptr<Run>& run);
  // Any thread: delivers the event on the window thread.
  void raise(std::uint64_t serial, Event event, double percent);

  platform::WindowThread& window_;
  WorkerStarter startWorker_;
  WmaDecoderEvents& events_;
  std::string inputPath_;
  std::string outputPath_;
  std::shared_ptr<Run> current_;  // window thread
  std::uint64_t serial_ = 0;      // window thread
  bool stopped_ = false;          // window thread
  std::atomic<bool> abandoned_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  int threads_ = 0;
};

}  // namespace pulsewright::scan
