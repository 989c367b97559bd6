/*
 * Runs each body on its own thread, recorded in a list whose nodes keep their address when spliced
 * or swapped, so a thread's reference to its Worker survives both. A thread sets finished near its
 * end, and the next start() joins such threads before adding another. joinAll() closes the
 * registry first, so later starts are refused.
 */
#include "core/worker_registry.h"

#include <exception>

#include "platform/log.h"

namespace pulsewright::core {

WorkerRegistry::WorkerRegistry(platform::ActivityCounter* activity) : activity_(activity) {}

WorkerRegistry::~WorkerRegistry() { joinAll(); }

bool WorkerRegistry::start(std::string name, std::function<void()> body) {
  // Must come before the lock, because reapFinished() takes the same non-recursive mutex.
  reapFinished();
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  Worker& worker = workers_.emplace_back();
  worker.name = std::move(name);
  // Counted before the thread exists, so the new work is included as soon as start() returns.
  if (activity_ != nullptr) activity_->begin();
  worker.thread = std::thread([this, &worker, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      platform::logError("worker ", worker.name, " ended with an error: ", e.what());
    } catch (...) {
      platform::logError("worker ", worker.name, " ended with an unknown error");
    }
    worker.finished = true;
    if (activity_ != nullptr) activity_->end();
  });
  return true;
}

int WorkerRegistry::running() const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& worker : workers_) count += worker.finished ? 0 : 1;
  return count;
}

void WorkerRegistry::reapFinished() {
  std::list<Worker> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), workers_, it);
      it = next;
    }
  }
  for (auto& worker : done) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void WorkerRegistry::joinAll() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    all.swap(workers_);
  }
  // Joined with the mutex released: a body that calls start() or running() meanwhile would
  // otherwise deadlock.
  for (auto& worker : all) {
    if (worker.thread.joinable() && worker.thread.get_id() != std::this_thread::get_id()) {
      worker.thread.join();
    } else if (worker.thread.joinable()) {
      worker.thread.detach();  // only reachable if a worker itself shuts the host down
    }
  }
}

}  // namespace pulsewright::core
