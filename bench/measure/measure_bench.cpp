// Throughput of the library-wide tempo measurement: the same folder measured by one worker and
// by a pool, each run on a fresh library, through the real host (main window, tag reader, tempo
// module, library). Prints tracks per minute and the scaling ratio.
//
//   pulsewright-measure-bench [--folder DIR] [--workers 1,8]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "platform/page_connection.h"

namespace {

// Counts the finished tracks and answers every page call at once.
class CountingPage final : public pulsewright::platform::PageConnection {
 public:
  // The arguments are ignored and every call gets the same fixed reply, so the page side adds next
  // to nothing to the measured time.
  pulsewright::platform::PageCallResult callFunction(const std::string& name,
                                                     const std::vector<std::string>&) override {
    if (name == "onMeasureTrack") ++tracks;
    return {true, "", true, ""};
  }
  int tracks = 0;
};

// User plus system time of the whole process. RUSAGE_SELF sums over its threads, so with a pool
// this can exceed the wall time: 8 busy workers use up to 8 CPU seconds per second.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
  int workers;
  int tracks;
  double seconds;
  double cpu;
};

Result measure(const std::string& folder, int workers) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pulsewright-measure-bench-" + std::to_string(workers));
  // A run that stopped early may have left its library here; clearing it first keeps each
  // measurement on a fresh one.
  std::filesystem::remove_all(dir);
  pulsewright::app::MainWindowOptions options;
  options.dataDir = (dir / "data").string();
  options.configDir = (dir / "config").string();
  options.installDir = PULSEWRIGHT_BIN_DIR;
  // Declared before the window that holds its address, so it is destroyed after it.
  CountingPage page;
  pulsewright::app::MainWindow window(options);
  window.initialise();
  window.attachPage(&page);
  // Both clocks start after the window is initialised and the page attached, so start-up is not
  // part of the result.
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const std::string reply =
      window.invoke("measureLibrary |p" + folder + "|s1|w" + std::to_string(workers));
  if (!reply.empty()) std::fprintf(stderr, "measureLibrary: %s\n", reply.c_str());
  // The clocks are read only after this wait, so work that goes on after invoke has returned is
  // counted too.
  window.waitIdle();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuBefore;
  window.shutdown();
  std::filesystem::remove_all(dir);
  return {workers, page.tracks, seconds, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = "/work/shared/tempo-corpus/audio";
  // hardware_concurrency may return 0 when the count is unknown; the maximum turns that into one
  // worker.
  std::vector<int> counts{1, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))};
  // Options are read in pairs of name and value. An unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--folder") {
      folder = argv[i + 1];
    } else if (option == "--workers") {
      counts.clear();
      std::stringstream list(argv[i + 1]);
      std::string item;
      while (std::getline(list, item, ',')) counts.push_back(std::stoi(item));
    }
  }
  std::printf("| workers | tracks | wall s | CPU s | tracks per minute |\n|---|---|---|---|---|\n");
  std::vector<Result> results;
  for (int workers : counts) {
    const Result result = measure(folder, workers);
    results.push_back(result);
    std::printf("| %d | %d | %.2f | %.2f | %.0f |\n", result.workers, result.tracks, result.seconds,
                result.cpu, result.tracks / result.seconds * 60.0);
    std::fflush(stdout);
  }
  // Compares the first and last counts given; those between appear only in the table. 100 tracks
  // in 50 s against 100 in 10 s is 2 against 10 per second, printed as 5.00x.
  if (results.size() >= 2) {
    const double first = results.front().tracks / results.front().seconds;
    const double last = results.back().tracks / results.back().seconds;
    std::printf("\nscaling, %d workers against %d: %.2fx\n", results.back().workers,
                results.front().workers, last / first);
  }
  return 0;
}
