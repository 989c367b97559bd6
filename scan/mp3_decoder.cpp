/*
 * Runs one MP3 decode at a time on a worker thread and turns its end into a single outcome report.
 * start claims the run under the mutex and hands decodeMp3 to the thread starter; decodeMp3 lends
 * the decoder a watch that reads the stop flag and forwards progress, and endRun then delivers the
 * outcome. running_ and threads_ share mutex_ but fall at different moments: the first before the
 * report, the second after it.
 */
#include "scan/mp3_decoder.h"

#include "platform/log.h"
#include "scan/audio_decode.h"

namespace pulsewright::scan {
namespace {

class Mp3Watch final : public DecodeWatch {
 public:
  Mp3Watch(const std::atomic<bool>& stop, DecodeNotifier& notifier)
      : stop_(stop),
        notifier_(notifier) {}
  bool stopRequested() const override { return stop_; }
  void progress(double percent) override { notifier_.decodeProgress(percent); }

 private:
  const std::atomic<bool>& stop_;
  DecodeNotifier& notifier_;
};

}  // namespace

Mp3Decoder::Mp3Decoder(DecodeNotifier& notifier, WorkerStarter startWorker)
    : notifier_(notifier),
      startWorker_(std::move(startWorker)) {}

Mp3Decoder::~Mp3Decoder() {
  abandon();
  waitUntilIdle();
}

bool Mp3Decoder::start(std::string sourcePath, std::string destinationPath) {
  {
    std::lock_guard lock(mutex_);
    if (running_ || abandoned_) {
      platform::logWarning("mp3 decode: refused to start while a decode runs or after shutdown");
      return false;
    }
    running_ = true;
    ++threads_;
  }
  stopRequested_ = abandoned_.load();
  const bool started = startWorker_(
      "mp3-decode", [this, source = std::move(sourcePath),
                     destination = std::move(destinationPath)] { decodeMp3(source, destination); });
  // Without this rollback running_ would refuse later starts, and waitUntilIdle would wait for a
  // thread that never existed.
  if (!started) {
    std::lock_guard lock(mutex_);
    running_ = false;
    --threads_;
    idle_.notify_all();
  }
  return started;
}

bool Mp3Decoder::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void Mp3Decoder::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return threads_ == 0; });
}

void Mp3Decoder::decodeMp3(const std::string& sourcePath, const std::string& destinationPath) {
  DecodeOutcome outcome = DecodeOutcome::failed;
  try {
    Mp3Watch watch(stopRequested_, notifier_);
    outcome = decodeToWorkFile(sourcePath, destinationPath, watch);
    if (outcome == DecodeOutcome::finished) notifier_.decodeProgress(100.0);
  } catch (const std::exception& e) {
    platform::logError("mp3 decode: ", e.what());
    outcome = DecodeOutcome::failed;
  }
  endRun(outcome);
}

void Mp3Decoder::endRun(DecodeOutcome outcome) {
  // Not running once the outcome is on its way: its handler may start the next decode.
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  notifier_.decodeFinished(static_cast<std::int32_t>(outcome));
  // The handler may have started the next decode: threads_ is then 2 and drops to 1, so waiters
  // sleep on. Notifying under the lock keeps a waiting destructor from destroying idle_ during the
  // call.
  std::lock_guard lock(mutex_);
  --threads_;
  idle_.notify_all();
}

}  // namespace pulsewright::scan
