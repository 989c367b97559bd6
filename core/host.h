#pragma once
// What the main window shares with the commands and the workers: the window thread, the worker
// registry, the cancel flags, the tag reader, the settings, the folders and the installation's
// identifiers; plus the tables through which each subsystem installs its commands and its
// message handlers. One Host per program, made before any command runs and destroyed after every
// worker has been joined.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/worker_registry.h"
#include "platform/settings_store.h"
#include "platform/window_thread.h"

namespace pulsewright::core {

// The cancel flags of the program: written by the window thread, read by workers.
struct CancelFlags {
  std::atomic<bool> cancelRequested{false};  // folder scan and tempo detection run
  std::atomic<bool> matchCancel{false};
  std::atomic<bool> searchCancel{false};
  std::atomic<bool> copyCancel{false};
  std::atomic<bool> submitCancel{false};
  std::atomic<bool> batchCancel{false};  // the library-wide tempo measurement

  void setAll() {
    cancelRequested = matchCancel = searchCancel = copyCancel = submitCancel = batchCancel = true;
  }
};

// Reads the tag record of an audio file: "|a|t|y|g" and, with the album, "|A"; empty text when
// the file cannot be read as audio. Safe to call from several threads at once.
class TagReader {
 public:
  virtual ~TagReader() = default;
  virtual std::string readTrackTags(const std::string& path, bool withAlbum) const = 0;
};

struct HostFolders {
  std::string dataDir;    // writable: bpm.db, the work file, submission files
  std::string configDir;  // the settings store
  std::string installDir; // read-only: the page, the tempo module
  // The WAV work file the decoders write and the tempo detector reads; empty means
  // <dataDir>/oldrate.dat. A console run beside a running instance gets a file of its own.
  std::string workFile;

  std::string workFilePath() const { return workFile.empty() ? dataDir + "/oldrate.dat" : workFile; }
};

// The two identifiers of this installation. Read by the submission worker, written at start and
// by the submission worker.
class Identity {
 public:
  std::string uuid() const;
  std::string id() const;
  void setUuid(std::string value);
  void setId(std::string value);
  // The identifier the program offers: ID when it is set, otherwise UUID.
  std::string offered() const;

 private:
  mutable std::mutex mutex_;
  std::string uuid_;
  std::string id_;
};

// A command's handler: runs on the window thread with the command's argument text and returns
// the reply. It may throw; the bridge turns that into an "Error: " reply.
using CommandHandler = std::function<std::string(const std::string& arguments)>;
// A message handler: runs on the window thread.
using MessageHandler = std::function<void(const platform::Message&)>;
// Calls a page function by name with one text; window thread only. Returns the page's reply.
using PageNotifier = std::function<std::string(std::string_view function, std::string_view text)>;

class Host {
 public:
  Host(platform::WindowThread& window, WorkerRegistry& workers, platform::SettingsStore& settings,
       const TagReader& tags, HostFolders folders);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  platform::WindowThread& window() { return window_; }
  WorkerRegistry& workers() { return workers_; }
  CancelFlags& flags() { return flags_; }
  platform::SettingsStore& settings() { return settings_; }
  const TagReader& tags() const { return tags_; }
  const HostFolders& folders() const { return folders_; }
  Identity& identity() { return identity_; }

  // Installation, before the window thread starts.
  void registerCommand(std::string name, CommandHandler handler);
  void registerHandler(unsigned message, MessageHandler handler);
  void setPageNotifier(PageNotifier notifier);

  // Window thread only.
  const CommandHandler* findCommand(std::string_view name) const;
  void dispatch(const platform::Message& message) const;
  std::string notifyPage(std::string_view function, std::string_view text) const;
  // Gives the main window the keyboard focus. The page host's window is the browser's, so there
  // is nothing to do here; kept so the commands read as the program's.
  void giveFocus() const {}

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
  CancelFlags flags_;
  Identity identity_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  std::map<unsigned, MessageHandler> handlers_;
  PageNotifier notifier_;
};

}  // namespace pulsewright::core
