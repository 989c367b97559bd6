// Several workers send thousands of notifications to a page that answers from its own thread and
// calls back into the host (a cancel) from inside its functions. Every worker's notifications
// must arrive complete and in order, and the page must never see two calls at once.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/main_window.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::app {
namespace {

// A number no subsystem uses (the host refuses a second handler), and a command of the test's own
// (the main window has installed cancelMatchBPM already).
constexpr unsigned kStressMessage = 1299;
constexpr const char* kStressCancel = "stressCancel";

// A page that runs in its own thread, as a browser does: each call is handed over, answered
// later, and may itself call the bridge before it answers.
class AsyncPage : public platform::PageConnection {
 public:
  AsyncPage(MainWindow& window) : mainWindow_(window), thread_([this] { run(); }) {}
  ~AsyncPage() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }

  platform::PageCallResult callFunction(const std::string& name,
                                        const std::vector<std::string>& args) override {
    const int active = ++activeCalls_;
    maxActive_ = std::max(maxActive_.load(), active);
    auto request = std::make_shared<Request>();
    request->name = name;
    request->text = args.empty() ? "" : args[0];
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    ready_.notify_all();
    mainWindow_.window().pumpPageCallsUntil([&] { return request->answered.load(); });
    --activeCalls_;
    platform::PageCallResult result;
    result.ok = request->answered;
    result.isString = true;
    return result;
  }

  std::map<int, std::vector<int>> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int maxActive() const { return maxActive_; }
  int cancelsInsideCalls() const { return cancelsInsideCalls_; }

 private:
  struct Request {
    std::string name;
    std::string text;
    std::atomic<bool> answered{false};
  };

  void run() {
    int handled = 0;
    for (;;) {
      std::shared_ptr<Request> request;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !requests_.empty(); });
        if (closing_) return;
        request = requests_.front();
        requests_.pop_front();
        const std::size_t colon = request->text.find(':');
        received_[std::stoi(request->text.substr(0, colon))].push_back(
            std::stoi(request->text.substr(colon + 1)));
      }
      if (++handled % 7 == 0) {
        // The page cancels from inside its function, through the bridge.
        mainWindow_.window().runPageCall([this] {
          if (activeCalls_ == 1) ++cancelsInsideCalls_;
          mainWindow_.invoke(kStressCancel);
        });
      }
      request->answered = true;
      mainWindow_.window().wake();
    }
  }

  MainWindow& mainWindow_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Request>> requests_;
  std::map<int, std::vector<int>> received_;
  bool closing_ = false;
  std::atomic<int> activeCalls_{0};
  std::atomic<int> maxActive_{0};
  std::atomic<int> cancelsInsideCalls_{0};
  std::thread thread_;
};

TEST(NotificationStress, EveryWorkersNotificationsArriveCompleteAndInOrder) {
  constexpr int kWorkers = 4;
  constexpr int kPerWorker = 3000;
  test::TempDir dir;
  MainWindowOptions options;
  options.dataDir = (dir.path() / "data").string();
  options.configDir = (dir.path() / "config").string();
  MainWindow mainWindow(options);
  mainWindow.initialise();
  std::atomic<int> cancels{0};
  mainWindow.window().run([&] {
    core::Host& host = mainWindow.host();
    host.registerCommand(kStressCancel, [&](const std::string&) {
      ++cancels;
      return std::string();
    });
    host.registerHandler(kStressMessage, [&host](const platform::Message& message) {
      host.notifyPage("onMatchBPM", std::to_string(message.w) + ":" + message.text);
    });
  });
  AsyncPage page(mainWindow);
  mainWindow.attachPage(&page);

  for (int worker = 0; worker < kWorkers; ++worker) {
    mainWindow.host().startWorker("stress", [&mainWindow, worker] {
      for (int sequence = 0; sequence < kPerWorker; ++sequence) {
        mainWindow.window().send(
            {kStressMessage, static_cast<std::uint32_t>(worker), 0, std::to_string(sequence)});
      }
    });
  }
  mainWindow.waitIdle();

  const auto received = page.received();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kWorkers));
  for (const auto& [worker, sequences] : received) {
    ASSERT_EQ(sequences.size(), static_cast<std::size_t>(kPerWorker)) << "worker " << worker;
    for (int i = 0; i < kPerWorker; ++i) ASSERT_EQ(sequences[i], i) << "worker " << worker;
  }
  EXPECT_EQ(page.maxActive(), 1);
  EXPECT_EQ(cancels.load(), kWorkers * kPerWorker / 7);
  EXPECT_EQ(page.cancelsInsideCalls(), cancels.load());
  mainWindow.shutdown();
}

}  // namespace
}  // namespace pulsewright::app
