#pragma once
// Every worker thread of the host is started here and owned here: the registry joins finished
// threads as it goes and joins the rest at shutdown, so no worker outlives the objects it uses.

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window_thread.h"

namespace pulsewright::core {

class WorkerRegistry {
 public:
  explicit WorkerRegistry(platform::ActivityCounter* activity = nullptr);
  ~WorkerRegistry();
  WorkerRegistry(const WorkerRegistry&) = delete;
  WorkerRegistry& operator=(const WorkerRegistry&) = delete;

  // Any thread. Runs body on a new thread named `name` (for the log). Exceptions that escape the
  // body are logged. Returns false, without running body, once shutdown has begun.
  bool start(std::string name, std::function<void()> body);

  // Number of workers still running.
  int running() const;

  // Refuses new workers and joins every one (callers first make them stop: cancel flags set and
  // the window thread stopped, so no worker stays blocked on a send).
  void joinAll();

 private:
  struct Worker {
    std::string name;
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  void reapFinished();

  platform::ActivityCounter* activity_;
  mutable std::mutex mutex_;
  std::list<Worker> workers_;
  bool closed_ = false;
};

}  // namespace pulsewright::core
