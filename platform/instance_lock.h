#pragma once
// One running instance per data folder: an flock on a lock file, which the kernel drops when the
// process ends (a crash leaves no stale lock), plus a record of the running instance's page
// address so that a second start can open that page instead.
//
// The files sit in a folder only this user can reach: the record holds the page's secret address,
// and another user who could write the folder could plant links there, replace the record or keep
// the program from starting. The folder must belong to this user and be writable by no one else
// (one that is missing is made with mode 0700), and every file in it is opened without following
// a link, relative to the folder once checked.

#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace pulsewright::platform {

class InstanceLock {
 public:
  // The lock and record files live in lockDir (made, mode 0700, when missing); key names the data
  // folder.
  InstanceLock(const std::string& lockDir, const std::string& key);

  // True when this process now holds the lock. False when another process does, or when the lock
  // cannot be taken at all: problem() then says why.
  bool tryAcquire();
  bool held() const { return static_cast<bool>(fd_); }
  // Why the lock can be neither taken nor found held ("the folder ... can be written by other
  // users"); empty when it can be.
  const std::string& problem() const { return problem_; }

  // Holder only. Stores the page address for a later start (readable by this user only).
  bool publishAddress(const std::string& address);
  // The address the running instance published, if any.
  std::optional<std::string> publishedAddress() const;

  // Holder only. Records that the page shows in the program's own window, so that a later start
  // asks for that window to come forward instead of opening the page elsewhere.
  bool publishWindow();
  // True when the running instance shows its own window. A marker left by a process that has
  // ended (killed before it could remove it) is not believed, and is removed.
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
  void removeRecords() const;

  std::string dir_;
  std::string lockName_;
  std::string recordName_;
  std::string windowName_;
  std::string raiseName_;
  std::string problem_;
  UniqueFd dirFd_;
  UniqueFd fd_;
  // Where the system has a named lock object for this (a mutex on Windows), it, held while locked.
  std::shared_ptr<void> systemLock_;
};

}  // namespace pulsewright::platform
