#pragma once
// One running instance per data folder: an flock on a lock file, which the kernel drops when the
// process ends (a crash leaves no stale lock), plus a record of the running instance's page
// address so that a second start can open that page instead.

#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace pulsewright::platform {

class InstanceLock {
 public:
  // The lock and record files live in lockDir (made when missing); key names the data folder.
  InstanceLock(const std::string& lockDir, const std::string& key);

  // True when this process now holds the lock; false when another process does.
  bool tryAcquire();
  bool held() const { return static_cast<bool>(fd_); }

  // Holder only. Stores the page address for a later start (readable by this user only).
  bool publishAddress(const std::string& address);
  // The address the running instance published, if any.
  std::optional<std::string> publishedAddress() const;

  // Holder only. Records that the page shows in the program's own window, so that a later start
  // asks for that window to come forward instead of opening the page elsewhere.
  bool publishWindow();
  // True when the running instance shows its own window.
  bool showsWindow() const;
  // Any process. Asks the running instance to bring its window forward.
  bool requestRaise();
  // Holder only. True (once) when a later start has asked for the window since the last call.
  bool takeRaiseRequest();

  // Releases the lock and removes the record. Also done on destruction.
  void release();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  std::string lockPath_;
  std::string recordPath_;
  std::string windowPath_;
  std::string raisePath_;
  UniqueFd fd_;
  // Where the system has a named lock object for this (a mutex on Windows), it, held while locked.
  std::shared_ptr<void> systemLock_;
};

}  // namespace pulsewright::platform
