#include "cli/session.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "library/track_library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

namespace pulsewright::cli {

// The command line's page: hands every notification to the sink and answers it with empty text,
// as a page function that returns nothing does.
class Session::Page final : public platform::PageConnection {
 public:
  explicit Page(NotificationSink sink) : sink_(std::move(sink)) {}
  platform::PageCallResult callFunction(const std::string& name,
                                        const std::vector<std::string>& args) override {
    if (sink_) sink_(name, args.empty() ? std::string_view() : std::string_view(args.front()));
    platform::PageCallResult result;
    result.ok = true;
    result.isString = true;
    return result;
  }

 private:
  NotificationSink sink_;
};

namespace {

// The longest the command's own thread waits for a library that another program holds locked.
constexpr std::chrono::milliseconds kMainThreadBusyWait{2000};

// The lock is keyed by the data folder exactly as the window keys it, so both agree on it.
std::string lockKey(const std::string& dataDir) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(platform::utf8Path(dataDir), error);
  return error ? dataDir : platform::utf8Text(canonical);
}

}  // namespace

std::unique_ptr<platform::InstanceLock> takeDataFolder(const std::string& dataDir) {
  auto lock =
      std::make_unique<platform::InstanceLock>(platform::instanceDir(dataDir), lockKey(dataDir));
  if (lock->tryAcquire()) return lock;
  if (!lock->problem().empty())
    throw std::runtime_error("cannot use the data folder " + dataDir + ": " + lock->problem());
  throw LibraryInUse("Pulsewright is already running on the data folder " + dataDir +
                     " (its window, its page or another command); close it, or use its window, "
                     "and try again");
}

Session::Session(const SessionOptions& options, NotificationSink sink)
    : dataDir_(options.dataDir.empty() ? platform::defaultDataDir() : options.dataDir) {
  // Made before any thread starts (see platform::InterruptWatcher).
  watcher_ = std::make_unique<platform::InterruptWatcher>([this] {
    interrupted_ = true;
    cancelWork();
  });
  if (!platform::ensureDir(dataDir_))
    throw std::runtime_error("cannot create the data folder " + dataDir_);
  lock_ = takeDataFolder(dataDir_);
  // A library that another program holds is said at once, not after the workers' long wait.
  library::limitBusyWaitOnThisThread(kMainThreadBusyWait);
  app::MainWindowOptions window;
  window.dataDir = dataDir_;
  window.configDir = options.configDir.empty() ? platform::defaultConfigDir() : options.configDir;
  window.installDir = platform::executableDir();
  window.tempoModulePath = options.tempoModule;
  // A work file of its own, like the console's, so that a crash leaves no file the window uses.
  workFile_ = dataDir_ + "/oldrate-cli-" + std::to_string(platform::currentProcessId()) + ".dat";
  window.workFile = workFile_;
  page_ = std::make_unique<Page>(std::move(sink));
  auto host = std::make_unique<app::MainWindow>(window);
  host->initialise();
  host->attachPage(page_.get());
  std::lock_guard lock(hostMutex_);
  host_ = std::move(host);
}

Session::~Session() {
  {
    std::lock_guard lock(hostMutex_);
    ending_ = true;
  }
  watcher_->stopWatching();  // woken, stopped and joined at once
  // Workers stopped and joined and the library closed before the lock is given up.
  if (host_) host_->shutdown();
  host_.reset();
  std::remove(workFile_.c_str());
  lock_.reset();
  library::limitBusyWaitOnThisThread(std::chrono::milliseconds(0));
  watcher_.reset();
}

void Session::cancelWork() {
  std::lock_guard lock(hostMutex_);
  if (ending_ || !host_) return;
  host_->invoke("cancelMeasureLibrary");
  host_->invoke("cancelScan");
}

std::string Session::invoke(const std::string& commandText) { return host_->invoke(commandText); }

void Session::waitIdle() { host_->waitIdle(); }

library::TrackLibrary& Session::library() { return host_->trackLibrary(); }

}  // namespace pulsewright::cli
