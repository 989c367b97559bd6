#pragma once
// Reads ahead of a walk: the texts of the entries a walk has found are read by a few threads of
// its own, and taken back one at a time in the order the entries were added, so the walk reports
// them exactly as if it had read each itself when it came to it.
//
// Threads: add, take and discard on the walk's thread; read runs on the helper threads (or, with
// none, on the walk's thread within take), for several entries at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pulsewright::scan {

class ReadAhead {
 public:
  using Read = std::function<std::string(const std::string& entry)>;

  // threads 0: nothing is read ahead, take reads the oldest entry itself.
  ReadAhead(std::size_t threads, Read read);
  // Entries not yet taken are given up; the reads under way end, and the threads are joined.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void add(std::string entry);
  std::size_t waiting() const { return order_.size(); }
  // Whether take would return at once (never without threads: take reads then).
  bool oldestReady();
  // The oldest entry and what read gave for it, once read; what read threw is thrown here.
  // Only while waiting() > 0.
  std::pair<std::string, std::string> take();
  // Gives up every entry not yet taken.
  void discard();

 private:
  struct Job {
    std::string entry;
    std::string text;
    std::exception_ptr error;
    bool done = false;
  };
  void work();
  static void run(Job& job, const Read& read);

  Read read_;
  std::mutex mutex_;
  std::condition_variable work_;            // an entry was added, for the helper threads
  std::condition_variable done_;            // a read ended, for the walk's thread
  std::deque<std::shared_ptr<Job>> order_;  // every entry not yet taken, oldest first
  std::deque<std::shared_ptr<Job>> todo_;   // those no thread has begun
  bool stopping_ = false;                   // the object is going: the helpers end
  std::vector<std::thread> threads_;        // joined by the destructor
};

}  // namespace pulsewright::scan
