#pragma once
// One command-line run on the program's data folder. It uses the same library, settings and data
// folder as the window, and it holds the same single-instance lock while it runs: the command line
// never writes beside a running window or page, and a window started meanwhile finds the folder
// taken. When the lock is held elsewhere the session is refused (LibraryInUse).
//
// Threads: made, used and destroyed on the main thread. Page notifications of the commands it runs
// reach the sink on the window thread, one at a time and in order.
//
// Ctrl+C (and SIGTERM, SIGHUP; a closing console on Windows) does not kill a session: a thread
// of its own takes it and cancels
// the scan and the measurement under way, so the command reports what was done and what was
// not, and the library, the lock and the work files are left in order.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/main_window.h"
#include "platform/console.h"
#include "platform/instance_lock.h"

namespace pulsewright::cli {

struct SessionOptions {
  std::string dataDir;      // empty: the XDG default
  std::string configDir;    // empty: the XDG default
  std::string tempoModule;  // empty: the usual places
};

// Another Pulsewright (window, page or command line) holds the data folder.
class LibraryInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the single-instance lock of the data folder (made when missing) for as long as the
// result lives, as every entry that opens the library does. Throws LibraryInUse when another
// instance holds it, std::runtime_error (saying what is wrong) when it cannot be taken at all.
std::unique_ptr<platform::InstanceLock> takeDataFolder(const std::string& dataDir);

// Receives every page notification: the function's name and its one text argument.
using NotificationSink = std::function<void(std::string_view name, std::string_view text)>;

class Session {
 public:
  // Takes the data folder's lock and starts the host. Throws LibraryInUse when another instance
  // holds the folder, std::runtime_error when the folder or the library cannot be opened.
  Session(const SessionOptions& options, NotificationSink sink);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one command text as the page would and returns its reply.
  std::string invoke(const std::string& commandText);
  // Blocks until no worker runs and no notification is waiting.
  void waitIdle();
  library::TrackLibrary& library();
  const std::string& dataDir() const { return dataDir_; }
  // True once a signal has cancelled the session's work.
  bool interrupted() const { return interrupted_; }
  // The same, as a cancel flag for work run on the session's thread.
  const std::atomic<bool>& interruptedFlag() const { return interrupted_; }

 private:
  class Page;
  void cancelWork();

  std::atomic<bool> interrupted_{false};
  std::atomic<bool> ending_{false};
  std::mutex hostMutex_;  // held while the watcher uses host_, and while host_ is made or ended
  std::unique_ptr<platform::InterruptWatcher> watcher_;
  std::string dataDir_;
  std::unique_ptr<platform::InstanceLock> lock_;
  std::unique_ptr<Page> page_;
  std::unique_ptr<app::MainWindow> host_;
  std::string workFile_;
};

}  // namespace pulsewright::cli
