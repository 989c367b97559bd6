#pragma once
// The main window: owner of everything long-lived. It builds the host's objects in order (page
// attachment, tag reader, the host shared with workers, tempo module, library, identity), runs
// the window thread, and shuts down in order: workers stopped and joined, library closed.
//
// It installs every subsystem on the host (each folder's install: app/window_commands.h and the
// library, scan, submit and workout plug-ins); docs/protocol.md lists their commands. Its own
// startupNotice replies empty text, or a sentence for the user when start-up went on without
// something (the library was locked by another program or could not be opened).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/page_script_caller.h"
#include "app/script_bridge.h"
#include "core/host.h"
#include "core/worker_registry.h"
#include "platform/dialogs.h"
#include "platform/folder_chooser.h"
#include "platform/page_connection.h"
#include "platform/settings_store.h"
#include "platform/window_thread.h"

namespace pulsewright::library {
class TrackLibrary;
}

namespace pulsewright::app {

struct MainWindowOptions {
  std::string dataDir;
  std::string configDir;
  std::string installDir;                 // where the page and the tempo module are looked for
  std::string tempoModulePath;            // empty: the usual places
  std::string workFile;                   // empty: <dataDir>/oldrate.dat
  std::optional<std::string> serviceUrl;  // overrides the stored service URL for this run
};

class MainWindow {
 public:
  explicit MainWindow(MainWindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Before initialise: the chooser selPath opens and the host's dialogs (either may be null).
  void setChooser(platform::FolderChooser* chooser) { chooser_ = chooser; }
  void setDialogs(platform::Dialogs* dialogs);

  // Builds the long-lived objects and starts the window thread. Throws when the data folder
  // cannot be made. A library that is locked or cannot be opened does not stop it: the page is
  // told through startupNotice, and the library commands fail until it can be used.
  void initialise();

  // Any thread. Attaches the page now showing, for notifications (runs on the window thread).
  void attachPage(platform::PageConnection* page);
  // Any thread. Runs one command text as the page's InvokeFunc would and returns the reply.
  std::string invoke(const std::string& commandText);
  // Blocks until no worker runs and nothing is queued for the window thread.
  void waitIdle();

  // Any thread. Asks the program to end (CB_Close, a signal).
  void requestClose();
  bool closeRequested() const;
  // Blocks until requestClose, or until the timeout; true when close was requested.
  bool waitForClose(std::chrono::milliseconds timeout);

  // Stops workers, joins every thread, closes the library. Idempotent; any thread but the window
  // thread.
  void shutdown();

  platform::WindowThread& window() { return window_; }
  ScriptBridge& bridge() { return *bridge_; }
  core::Host& host() { return *host_; }
  const PageScriptCaller& pageCaller() const { return caller_; }
  bool hasTempoModule() const;
  // After initialise, until shutdown: the open track library, for callers in this process that
  // query it directly (the command line). Throws std::logic_error when it is not open.
  library::TrackLibrary& trackLibrary();

 private:
  struct Subsystems;
  std::unique_ptr<library::TrackLibrary> openLibrary(const std::string& path);
  // Empty text, or what to tell the user when another program holds the library locked.
  static std::string libraryLockProblem(const std::string& path);
  // Empty text, or what to tell the user when the library opened read-only.
  static std::string readOnlyLibraryProblem(const library::TrackLibrary& library,
                                            const std::string& path);
  // Empty text, or what to tell the user when the data folder cannot take a new file.
  static std::string unwritableFolderProblem(const std::string& folder);
  // Adds a sentence to what startupNotice replies (and logs it).
  void addStartupNotice(const std::string& sentence);
  // How long start-up waits for a library that another program holds locked.
  static constexpr std::chrono::milliseconds kStartupLockWait{1500};
  // The longest a statement on the window thread waits for a library that another program holds
  // locked: the page's every call waits behind it. The command's reply then says so at once.
  static constexpr std::chrono::milliseconds kWindowThreadBusyWait{250};

  MainWindowOptions options_;
  platform::ActivityCounter activity_;
  platform::SettingsStore settings_;
  platform::WindowThread window_;
  core::WorkerRegistry workers_;
  PageScriptCaller caller_;
  platform::FolderChooser* chooser_ = nullptr;
  platform::Dialogs* dialogs_ = nullptr;
  std::unique_ptr<Subsystems> subsystems_;
  std::unique_ptr<core::Host> host_;
  std::unique_ptr<ScriptBridge> bridge_;

  mutable std::mutex closeMutex_;
  std::condition_variable closeSignal_;
  bool closeRequested_ = false;
  bool shutDown_ = false;
  std::string startupNotice_;  // set during initialise, read on the window thread
};

}  // namespace pulsewright::app
