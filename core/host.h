#pragma once
// What the main window shares with the commands and the workers: the window thread, the worker
// registry, the tag reader, the settings, the folders and the installation's identifiers; plus
// the tables through which each subsystem installs its commands, its message handlers and the
// way to stop its workers. One Host per program, made before any command runs and destroyed after
// every worker has been joined. The names and texts on these tables are in docs/protocol.md.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/installation_identity.h"
#include "core/worker_registry.h"
#include "platform/settings_store.h"
#include "platform/window_thread.h"

namespace pulsewright::core {

// Reads the tag record of an audio file: "|a|t|y|g" and, with the album, "|A"; empty text when
// the file cannot be read as audio. Safe to call from several threads at once.
class TagReader {
 public:
  // What the folder scan takes from a file.
  struct ScannedTags {
    std::string record;              // as readTrackTags(path, false)
    std::optional<double> tagTempo;  // the tempo the file's own tag holds
  };

  virtual ~TagReader() = default;
  virtual std::string readTrackTags(const std::string& path, bool withAlbum) const = 0;
  // Both from one reading of the file; a reader that knows no tag tempos gives none.
  virtual ScannedTags readScannedTags(const std::string& path) const {
    return {readTrackTags(path, false), std::nullopt};
  }
};

struct HostFolders {
  std::string dataDir;     // writable: bpm.db, the work file, submission files
  std::string configDir;   // the settings store
  std::string installDir;  // read-only: the page, the tempo module
  // The WAV work file the decoders write and the tempo detector reads; empty means
  // <dataDir>/oldrate.dat. A console run beside a running instance gets a file of its own.
  std::string workFile;

  std::string workFilePath() const {
    return workFile.empty() ? dataDir + "/oldrate.dat" : workFile;
  }
};

// A command's handler: runs on the window thread with the command's argument text and returns
// the reply. It may throw; the bridge turns that into an "Error: " reply.
using CommandHandler = std::function<std::string(const std::string& arguments)>;
// A message handler: runs on the window thread.
using MessageHandler = std::function<void(const platform::Message&)>;
// Calls a page function by name with one text; window thread only. Returns the page's reply.
using PageNotifier = std::function<std::string(std::string_view function, std::string_view text)>;

// Runs when the host is asked to call a page function that docs/protocol.md does not list (after
// the error has been logged; the call still goes to the page). The program only logs; tests set
// a hook that fails the test. Returns the hook it replaces.
using UnknownPageFunctionHook = std::function<void(std::string_view function)>;
UnknownPageFunctionHook setUnknownPageFunctionHook(UnknownPageFunctionHook hook);

class Host {
 public:
  Host(platform::WindowThread& window, WorkerRegistry& workers, platform::SettingsStore& settings,
       const TagReader& tags, HostFolders folders);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  platform::WindowThread& window() { return window_; }
  WorkerRegistry& workers() { return workers_; }
  platform::SettingsStore& settings() { return settings_; }
  const TagReader& tags() const { return tags_; }
  const HostFolders& folders() const { return folders_; }
  Identity& identity() { return identity_; }

  // Installation, before the window thread starts. A name or a message number that is already
  // taken is a programming error: it is logged and std::logic_error is thrown.
  void registerCommand(std::string name, CommandHandler handler);
  void registerHandler(unsigned message, MessageHandler handler);
  // How a subsystem stops every worker it runs (sets its cancel flags); cancelAll calls each.
  void registerCancelAll(std::function<void()> cancel);
  void setPageNotifier(PageNotifier notifier);

  // Every installed command name and message number, in order.
  std::vector<std::string> commandNames() const;
  std::vector<unsigned> messageNumbers() const;

  // Window thread only.
  const CommandHandler* findCommand(std::string_view name) const;
  void dispatch(const platform::Message& message) const;
  // Calls a page function. One that docs/protocol.md does not list is logged as an error (and
  // fails a test, see setUnknownPageFunctionHook) and still called.
  std::string notifyPage(std::string_view function, std::string_view text) const;
  // Gives the main window the keyboard focus. The page host's window is the browser's, so there
  // is nothing to do here; kept so the commands read as the program's.
  void giveFocus() const {}

  // Any thread. Stops every subsystem's workers (Quit, the window closing, shutdown): calls every
  // registered cancel-all.
  void cancelAll() const;

  // Any thread. Starts a worker; false when the host is shutting down.
  bool startWorker(std::string name, std::function<void()> body) {
    return workers_.start(std::move(name), std::move(body));
  }

 private:
  platform::WindowThread& window_;
  WorkerRegistry& workers_;
  platform::SettingsStore& settings_;
  const TagReader& tags_;
  HostFolders folders_;
  Identity identity_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  std::map<unsigned, MessageHandler> handlers_;
  std::vector<std::function<void()>> cancellers_;
  PageNotifier notifier_;
};

}  // namespace pulsewright::core
