#pragma once
// A host without a page: the real window thread, worker registry and command dispatcher, a
// settings store and data folder in a temporary folder, and a fake page that records every page
// function call in the order it happens.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/host.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::test {

struct PageCall {
  std::string function;
  std::string text;
  bool operator==(const PageCall&) const = default;
};

// Tag records by path; paths not listed read as files without tags ("|a|t|y|g", album "|A").
class FakeTagReader : public core::TagReader {
 public:
  void set(const std::string& path, std::string record) {
    std::lock_guard lock(mutex_);
    records_[path] = std::move(record);
  }
  std::string readTrackTags(const std::string& path, bool withAlbum) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> records_;
};

class HostFixture {
 public:
  // With tags == nullptr a FakeTagReader is used (see fakeTags()).
  explicit HostFixture(const core::TagReader* tags = nullptr);
  ~HostFixture();
  HostFixture(const HostFixture&) = delete;
  HostFixture& operator=(const HostFixture&) = delete;

  core::Host& host() { return *host_; }
  FakeTagReader& fakeTags() { return fakeTags_; }
  const TempDir& dir() const { return dir_; }
  std::string dataDir() const { return host_->folders().dataDir; }

  // Starts the window thread. Call after the subsystem under test has installed its commands.
  void start();
  // Runs one command text on the window thread, as the page would, and returns the reply.
  std::string invoke(const std::string& commandText);
  // Blocks until no worker runs and nothing is queued for the window thread.
  void waitIdle();
  // Every page call so far, in order.
  std::vector<PageCall> calls() const;
  std::vector<PageCall> callsTo(const std::string& function) const;
  void clearCalls();
  // Runs on the window thread inside every page call, after it has been recorded: a test can
  // invoke commands from there, as a page does from inside its functions.
  void onPageCall(std::function<void(const PageCall&)> reaction);

 private:
  TempDir dir_;
  platform::ActivityCounter activity_;
  platform::SettingsStore settings_;
  platform::WindowThread window_;
  core::WorkerRegistry workers_;
  FakeTagReader fakeTags_;
  std::unique_ptr<core::Host> host_;
  mutable std::mutex callsMutex_;
  std::vector<PageCall> calls_;
  std::function<void(const PageCall&)> reaction_;
};

}  // namespace pulsewright::test
