/*
 * Runs each decode on a thread of its own and hands its events to the window thread. start makes a
 * Run that both threads share; decodeWma turns the decode's outcome into one closing event, and
 * raise posts it with the run's serial, so that the window thread can drop what belongs to a
 * replaced run. threads_, guarded by mutex_, counts the decode threads that may still touch the
 * object, and the destructor waits for it to reach 0.
 */
#include "scan/wma_decoder.h"

#include <algorithm>

#include "platform/log.h"
#include "scan/audio_decode.h"

namespace pulsewright::scan {

// Holds copies of the paths, so setting new ones for the next start does not disturb a decode in
// progress. Once the thread has started, only stop changes.
struct WmaDecoder::Run {
  std::uint64_t serial = 0;
  std::string input;
  std::string output;
  std::atomic<bool> stop{false};
};

namespace {

class WmaWatch final : public DecodeWatch {
 public:
  WmaWatch(const std::atomic<bool>& stop, const std::atomic<bool>& abandoned,
           std::function<void(double)> progress)
      : stop_(stop),
        abandoned_(abandoned),
        progress_(std::move(progress)) {}
  bool stopRequested() const override { return stop_ || abandoned_; }
  void progress(double percent) override { progress_(percent); }

 private:
  const std::atomic<bool>& stop_;
  const std::atomic<bool>& abandoned_;
  std::function<void(double)> progress_;
};

}  // namespace

WmaDecoder::WmaDecoder(platform::WindowThread& window, WorkerStarter startWorker,
                       WmaDecoderEvents& events)
    : window_(window),
      startWorker_(std::move(startWorker)),
      events_(events) {}

WmaDecoder::~WmaDecoder() {
  abandon();
  waitUntilIdle();
}

void WmaDecoder::start() {
  if (current_) current_->stop = true;
  auto run = std::make_shared<Run>();
  run->serial = ++serial_;
  run->input = inputPath_;
  run->output = outputPath_;
  current_ = run;
  stopped_ = false;
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so waitUntilIdle cannot see 0 while a decode is about to
    // begin; a failed start takes it back.
    ++threads_;
  }
  if (!startWorker_("wma-decode", [this, run] { decodeWma(run); })) {
    {
      std::lock_guard lock(mutex_);
      --threads_;
      idle_.notify_all();
    }
    platform::logWarning("wma decode: no thread could be started");
    raise(run->serial, Event::failed, 0.0);
  }
}

void WmaDecoder::stop() {
  if (!current_ || current_->stop) return;
  current_->stop = true;
  stopped_ = true;
}

void WmaDecoder::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return threads_ == 0; });
}

void WmaDecoder::raise(std::uint64_t serial, Event event, double percent) {
  window_.postTask([this, serial, event, percent] {
    if (!current_ || serial != current_->serial) return;  // replaced by a later start, or ended
    if (event == Event::progress) {
      // A stopping decode reports nothing but its end.
      if (!current_->stop) events_.wmaProgress(percent);
      return;
    }
    // Cleared before the handler runs: a handler may call start, and clearing afterwards would
    // drop the new run.
    current_.reset();
    switch (event) {
      case Event::completed: events_.wmaProgress(100.0); break;
      case Event::stopped: events_.wmaProgress(0.0); break;
      case Event::failed: events_.wmaDecodeFailed(); break;
      case Event::progress: break;
    }
  });
}

void WmaDecoder::decodeWma(const std::shared_ptr<Run>& run) {
  WmaWatch watch(run->stop, abandoned_, [this, serial = run->serial](double percent) {
    // 100 means complete, so progress stays below it until the file is in place.
    raise(serial, Event::progress, std::min(percent, 99.9));
  });
  const DecodeOutcome outcome = decodeToWorkFile(run->input, run->output, watch);
  switch (outcome) {
    case DecodeOutcome::finished: raise(run->serial, Event::completed, 100.0); break;
    case DecodeOutcome::stopped: raise(run->serial, Event::stopped, 0.0); break;
    case DecodeOutcome::failed:
    case DecodeOutcome::protectedAudio: raise(run->serial, Event::failed, 0.0); break;
  }
  // Comes after the last raise, which still uses this object. Notifying under the lock keeps a
  // waiting destructor from going on before notify_all has returned.
  std::lock_guard lock(mutex_);
  --threads_;
  idle_.notify_all();
}

}  // namespace pulsewright::scan
