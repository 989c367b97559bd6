#include "app/main_window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/installation_identity.h"
#include "app/window_commands.h"
#include "core/commands.h"
#include "library/library_commands.h"
#include "library/schema.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "render/render_commands.h"
#include "scan/library_measure.h"
#include "scan/scan_commands.h"
#include "scan/tempo_module.h"
#include "scan/track_tags.h"
#include "submit/submit_commands.h"
#include "workout/workout_commands.h"

namespace pulsewright::app {
// The subsystems' long-lived objects, built in start-up order and destroyed in reverse.
struct MainWindow::Subsystems {
  scan::TagLibReader tags;
  std::unique_ptr<scan::TempoModule> tempoModule;
  std::unique_ptr<library::TrackLibrary> library;
  std::unique_ptr<scan::ScanSubsystem> scan;
};

MainWindow::MainWindow(MainWindowOptions options)
    : options_(std::move(options)),
      settings_(options_.configDir),
      window_(&activity_),
      workers_(&activity_) {}

MainWindow::~MainWindow() { shutdown(); }

void MainWindow::setDialogs(platform::Dialogs* dialogs) {
  dialogs_ = dialogs;
  if (bridge_) bridge_->setDialogs(dialogs);
}

void MainWindow::initialise() {
  if (!platform::ensureDir(options_.dataDir)) {
    throw std::runtime_error("cannot create the data folder " + options_.dataDir);
  }
  subsystems_ = std::make_unique<Subsystems>();
  host_ = std::make_unique<core::Host>(window_, workers_, settings_, subsystems_->tags,
                                       core::HostFolders{options_.dataDir, options_.configDir,
                                                         options_.installDir, options_.workFile});
  bridge_ = std::make_unique<ScriptBridge>(
      *host_, [this] { requestClose(); }, dialogs_);
  host_->setPageNotifier([this](std::string_view function, std::string_view text) {
    return caller_.notifyPage(function, text);
  });
  app::install(*host_, {[this] { return chooser_; }, [this] { return startupNotice_; }});
  // Without the tempo module the page still shows and everything but measuring works.
  subsystems_->tempoModule = scan::loadTempoModule(options_.tempoModulePath, options_.installDir);
  subsystems_->library = openLibrary(library::libraryPath(options_.dataDir));
  library::TrackLibrary& trackLibrary = *subsystems_->library;
  const std::shared_ptr<library::CancelFlags> libraryFlags = library::install(*host_, trackLibrary);
  subsystems_->scan = scan::install(*host_, trackLibrary, subsystems_->tempoModule.get(),
                                    library::copyCancelFlag(libraryFlags));
  submit::install(*host_, trackLibrary, options_.serviceUrl);
  workout::install(*host_, trackLibrary, startupNotice_.empty());
  render::install(*host_, trackLibrary);
  addStartupNotice(readOnlyLibraryProblem(trackLibrary, library::libraryPath(options_.dataDir)));
  addStartupNotice(unwritableFolderProblem(options_.dataDir));
  if (!subsystems_->tempoModule) {
    addStartupNotice(
        "No tempo detector could be loaded, so tempos cannot be measured; tempos already in the "
        "library, from tags or typed in still work. Reinstall Pulsewright, or start it with "
        "--tempo-module PATH.");
  }
  loadInstallationIdentity(*host_);
  window_.start([this](const platform::Message& message) { host_->dispatch(message); });
  window_.run([] { library::limitBusyWaitOnThisThread(kWindowThreadBusyWait); });
}

std::unique_ptr<library::TrackLibrary> MainWindow::openLibrary(const std::string& path) {
  // A library that another program holds locked would keep start-up waiting for the whole busy
  // time-out and then end the program with no page. Look first, with a short wait.
  if (const std::string problem = libraryLockProblem(path); !problem.empty()) {
    startupNotice_ = problem;
    platform::logError(problem);
    auto library = std::make_unique<library::TrackLibrary>();
    try {
      // Opening takes no lock: the connection works as soon as the other program lets go.
      library->open(path);
    } catch (const library::CppSQLite3Exception& e) {
      platform::logError("the track library cannot be opened: ", e.message());
    }
    return library;
  }
  try {
    return library::openTrackLibrary(path);
  } catch (const library::CppSQLite3Exception& e) {
    // The page still shows, and says why the library is missing; every library command answers
    // with an error until the program is started again.
    startupNotice_ = "The track library " + path +
                     " cannot be opened: " + library::CppSQLite3Exception::codeText(e.code()) +
                     " (" + e.message() +
                     "). Tempos and playlists can be neither read nor saved until it can.";
    platform::logError(startupNotice_);
    return std::make_unique<library::TrackLibrary>();
  }
}

void MainWindow::addStartupNotice(const std::string& sentence) {
  if (sentence.empty()) return;
  platform::logError(sentence);
  startupNotice_ += (startupNotice_.empty() ? "" : " ") + sentence;
}

std::string MainWindow::readOnlyLibraryProblem(const library::TrackLibrary& library,
                                               const std::string& path) {
  if (!library.isReadOnly()) return {};
  return "The track library " + path +
         " can only be read: tempos, measurements and playlists cannot be saved. Make the file "
         "writable, then start Pulsewright again.";
}

std::string MainWindow::unwritableFolderProblem(const std::string& folder) {
  // The decoder's work file and the submission's files are written here: without it every
  // measurement fails at its first step, which would otherwise look like a bad audio file.
  const std::string probe = folder + "/.pulsewright-write-check";
  std::FILE* file = std::fopen(probe.c_str(), "wb");
  if (file != nullptr) {
    std::fclose(file);
    std::remove(probe.c_str());
    return {};
  }
  return "The data folder " + folder + " cannot be written (" + std::strerror(errno) +
         "): tempos cannot be measured, and nothing can be saved or submitted. Make it "
         "writable, or start Pulsewright with --data-dir DIR.";
}

std::string MainWindow::libraryLockProblem(const std::string& path) {
  library::TrackLibrary probe(kStartupLockWait);
  try {
    probe.open(path);
    library::ensureSchema(probe);
  } catch (const library::CppSQLite3Exception& e) {
    if (!e.isLockError()) return {};  // told by the real opening
    return "The track library " + path +
           " is locked by another program. Pulsewright started without it: tempos and playlists "
           "cannot be read or saved while that program holds it. Close the other program (or the "
           "other Pulsewright using this data folder), then start Pulsewright again.";
  }
  return {};
}

bool MainWindow::hasTempoModule() const {
  return subsystems_ && subsystems_->tempoModule != nullptr;
}

library::TrackLibrary& MainWindow::trackLibrary() {
  if (!subsystems_ || !subsystems_->library)
    throw std::logic_error("the track library is not open");
  return *subsystems_->library;
}

void MainWindow::attachPage(platform::PageConnection* page) {
  window_.run([this, page] { caller_.setDocument(page); });
}

std::string MainWindow::invoke(const std::string& commandText) {
  platform::ScriptValue result;
  window_.runPageCall([&] {
    bridge_->invoke(ScriptBridge::kInvokeFunc, platform::kCallMethod | platform::kCallPropertyGet,
                    {platform::ScriptValue::ofText(commandText)}, &result);
  });
  return result.text;
}

void MainWindow::waitIdle() { activity_.waitIdle(); }

void MainWindow::requestClose() {
  std::lock_guard lock(closeMutex_);
  closeRequested_ = true;
  closeSignal_.notify_all();
}

bool MainWindow::closeRequested() const {
  std::lock_guard lock(closeMutex_);
  return closeRequested_;
}

bool MainWindow::waitForClose(std::chrono::milliseconds timeout) {
  std::unique_lock lock(closeMutex_);
  return closeSignal_.wait_for(lock, timeout, [this] { return closeRequested_; });
}

void MainWindow::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (host_) host_->cancelAll();
  if (subsystems_ && subsystems_->scan) subsystems_->scan->shutdown();
  // Stopping the window thread releases every worker blocked on a send; then the workers can be
  // joined, and only then is anything they use destroyed: the library is closed and the tempo
  // module unloaded last.
  window_.stop();
  workers_.joinAll();
  if (subsystems_) {
    subsystems_->scan.reset();
    subsystems_->library.reset();
    subsystems_->tempoModule.reset();
  }
  subsystems_.reset();
  platform::logInfo("shut down");
}

}  // namespace pulsewright::app
