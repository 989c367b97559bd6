#pragma once
// The MP3 decoder: decodes one file at a time into the WAV work file on a thread of its own and
// reports through its DecodeNotifier: decodeProgress about five times a second while it works,
// decodeProgress(100) when the file is complete, then exactly one decodeFinished per run
// (0 finished, 1 stopped, 2 failed). A file that cannot be decoded (not audio, empty, missing,
// without duration or samples) ends promptly with 2.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "scan/audio_decode.h"

namespace pulsewright::scan {

// Receives the reports of a decode, on the decoding thread. Each call returns once the report
// has been handled (the program's notifier sends window messages).
class DecodeNotifier {
 public:
  virtual void decodeProgress(double percent) = 0;
  virtual void decodeFinished(std::int32_t outcome) = 0;

 protected:
  ~DecodeNotifier() = default;
};

// Starts a named thread that the caller owns and joins (the host's worker registry); false when
// no thread can be started.
using WorkerStarter = std::function<bool(std::string name, std::function<void()> body)>;

class Mp3Decoder {
 public:
  Mp3Decoder(DecodeNotifier& notifier, WorkerStarter startWorker);
  // Stops a running decode and waits for its end (see waitUntilIdle).
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  // Window thread. Takes the paths, clears the stop request and starts the decode thread; returns
  // at once. False, with nothing reported, when a decode is still running or no thread could be
  // started. The stop request is cleared here rather than on the decode thread, so a stop given
  // right after start is never lost.
  bool start(std::string sourcePath, std::string destinationPath);

  // Any thread. The decode ends with outcome 1 before its next packet.
  void requestStop() { stopRequested_ = true; }
  // Any thread. Stops the decode and refuses every later start (the program is ending).
  void abandon() {
    abandoned_ = true;
    stopRequested_ = true;
  }
  bool stopRequested() const { return stopRequested_; }

  // Any thread. True from start until the run's decodeFinished is being delivered.
  bool running() const;
  // Any thread except one the decode's reports wait on (the window thread while it runs, unless
  // it has been stopped): blocks until no decode thread touches this object any more.
  void waitUntilIdle();

 private:
  void decodeMp3(const std::string& sourcePath, const std::string& destinationPath);
  void endRun(DecodeOutcome outcome);

  DecodeNotifier& notifier_;
  WorkerStarter startWorker_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> abandoned_{false};
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool running_ = false;  // a run that has not yet begun delivering its outcome
  int threads_ = 0;       // decode threads that may still touch this object
};

}  // namespace pulsewright::scan
