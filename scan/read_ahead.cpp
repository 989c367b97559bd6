#include "scan/read_ahead.h"

#include <utility>

namespace pulsewright::scan {

ReadAhead::ReadAhead(std::size_t threads, Read read) : read_(std::move(read)) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

// A flag under the mutex, not a stop token: MinGW's stop_token wait (condition_variable_any with
// a stop callback) now and then never woke under Wine, which hung the scan.
ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::run(Job& job, const Read& read) {
  try {
    job.text = read(job.entry);
  } catch (...) {
    // Kept for take to rethrow on its caller's thread; escaping a worker, it would end the
    // program.
    job.error = std::current_exception();
  }
}

void ReadAhead::add(std::string entry) {
  auto job = std::make_shared<Job>();
  job->entry = std::move(entry);
  {
    std::lock_guard lock(mutex_);
    order_.push_back(job);
    if (!threads_.empty()) todo_.push_back(job);
  }
  work_.notify_one();
}

void ReadAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
    // Stopping goes before queued work, so the destructor waits only for reads already begun.
    if (stopping_) return;
    const std::shared_ptr<Job> job = todo_.front();
    todo_.pop_front();
    // Unlocked while reading, so that other threads can add, take and read meanwhile; done is set
    // under the lock again, after the result is in place.
    lock.unlock();
    run(*job, read_);
    lock.lock();
    job->done = true;
    // Only the oldest entry is ever waited for.
    if (!order_.empty() && job == order_.front()) done_.notify_one();
  }
}

std::pair<std::string, std::string> ReadAhead::take() {
  std::shared_ptr<Job> job;
  {
    std::unique_lock lock(mutex_);
    if (threads_.empty()) {
      job = order_.front();
      order_.pop_front();
      lock.unlock();
      run(*job, read_);
    } else {
      // Needs an entry that was added and not yet taken or discarded.
      done_.wait(lock, [this] { return order_.front()->done; });
      job = order_.front();
      order_.pop_front();
    }
  }
  // The failed job has already left order_, so the next take goes on with the entry after it.
  if (job->error) std::rethrow_exception(job->error);
  return {std::move(job->entry), std::move(job->text)};
}

bool ReadAhead::oldestReady() {
  std::lock_guard lock(mutex_);
  return !threads_.empty() && !order_.empty() && order_.front()->done;
}

// A job being read just now is finished by its worker, which shares ownership of it, and its
// result is dropped.
void ReadAhead::discard() {
  std::lock_guard lock(mutex_);
  order_.clear();
  todo_.clear();
}

}  // namespace pulsewright::scan
