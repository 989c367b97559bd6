#include "scan/library_measure.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/c_format.h"
#include "core/field_record.h"
#include "core/registry_text.h"
#include "library/track_records.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "scan/folder_scan.h"
#include "scan/scan_messages.h"
#include "scan/track_measurement.h"

namespace pulsewright::scan {
namespace {

// The walk only needs the paths; the tags are read later, with the album, by the worker that
// measures the file.
class NoTags final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string&, bool) const override { return {}; }
};

// The page's words for a track's result: its status, and for a failure the stage it failed at.
const char* statusName(TrackResult::Status status) {
  switch (status) {
    case TrackResult::Status::known: return "known";
    case TrackResult::Status::measured: return "measured";
    case TrackResult::Status::noTempo: return "notempo";
    case TrackResult::Status::failed:
    case TrackResult::Status::cancelled: break;  // the pool never asks the module to cancel
  }
  return "failed";
}

const char* failedStage(TrackResult::Stage stage) {
  switch (stage) {
    case TrackResult::Stage::decode: return "Decode";
    case TrackResult::Stage::measure: return "BPMDetect";
    case TrackResult::Stage::none:
    case TrackResult::Stage::lookup:
    case TrackResult::Stage::store: break;
  }
  return "Library";
}

struct ProcessorDeleter {
  DestroyAudioProcessorFn destroy;
  void operator()(AudioProcessor* processor) const noexcept {
    if (processor != nullptr) destroy(processor);
  }
};
using ProcessorHandle = std::unique_ptr<AudioProcessor, ProcessorDeleter>;

}  // namespace

int measureWorkerCount(const std::string& requested, const std::string& setting, unsigned cores) {
  constexpr int kMostWorkers = 64;
  int count = core::readWhole(requested);
  if (count <= 0) count = core::readWhole(setting);
  if (count <= 0) count = static_cast<int>(std::max(1u, cores));
  return std::min(count, kMostWorkers);
}

// One measurement run: the paths to measure and the state its workers share.
struct LibraryMeasure::Run {
  Run(core::Host& h, library::TrackLibrary& l, TempoModule& m, const std::atomic<bool>& c,
      std::string id)
      : host(h),
        library(l),
        module(m),
        cancel(c),
        requestId(std::move(id)) {}

  core::Host& host;
  library::TrackLibrary& library;
  TempoModule& module;
  const std::atomic<bool>& cancel;
  const std::string requestId;
  std::vector<std::string> paths;
  std::atomic<std::size_t> next{0};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Reports go out one worker at a time, so the page sees the count of finished tracks rise.
  std::mutex reportMutex;
  std::size_t done = 0;
  std::atomic<bool> pageGone{false};
  // Files with the same tags are one track. Of such files the first in run order is handled
  // first and the others only after it (they are then answered from the library, unless it got
  // no tempo), as one worker would do it: what is stored does not depend on the number of
  // workers.
  std::mutex orderMutex;
  std::condition_variable orderChanged;
  std::vector<bool> identityRead;                           // by index in paths
  std::size_t firstUnread = 0;                              // every index below has its identity
  std::map<std::string, std::set<std::size_t>> unfinished;  // by identity: indices under way

  bool stopRequested() const { return cancel || pageGone; }

  // Notes the identity of paths[i] (empty: none, known by path alone) and waits until every
  // earlier path with the same identity has been handled. False when the run stopped meanwhile.
  bool waitForEarlierCopies(std::size_t i, const std::string& identity) {
    std::unique_lock lock(orderMutex);
    identityRead[i] = true;
    while (firstUnread < identityRead.size() && identityRead[firstUnread]) ++firstUnread;
    if (!identity.empty()) unfinished[identity].insert(i);
    orderChanged.notify_all();
    if (identity.empty()) return true;
    const auto earlierUnderWay = [&] {
      return firstUnread < i || *unfinished[identity].begin() < i;
    };
    // The cancel flag is not tied to the condition: it is looked at a few times a second.
    while (earlierUnderWay()) {
      if (stopRequested()) return false;
      orderChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
  }

  void finished(std::size_t i, const std::string& identity) {
    if (identity.empty()) return;
    std::lock_guard lock(orderMutex);
    auto entry = unfinished.find(identity);
    entry->second.erase(i);
    if (entry->second.empty()) unfinished.erase(entry);
    orderChanged.notify_all();
  }

  void send(unsigned message, std::uint32_t w, std::string text) {
    if (!host.window().send({message, w, 0, std::move(text)})) pageGone = true;
  }

  std::string progressText() const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string left;
    if (done > 0)
      left = core::formatF(elapsed / static_cast<double>(done) *
                           static_cast<double>(paths.size() - done));
    return core::FieldWriter()
        .add('n', core::formatD(static_cast<long long>(done)))
        .add('m', core::formatD(static_cast<long long>(paths.size())))
        .add('t', core::formatF(elapsed))
        .add('r', left)
        .add('i', requestId)
        .text();
  }

  void report(const std::string& path, const TrackResult& result) {
    using Status = TrackResult::Status;
    const bool hasTempo = result.status == Status::known || result.status == Status::measured;
    std::lock_guard lock(reportMutex);
    ++done;
    core::FieldWriter track;
    track.add('p', path)
        .add('s', statusName(result.status))
        .add('b', core::formatF(hasTempo ? result.bpm : 0.0));
    if (!hasTempo && result.status != Status::noTempo) track.add('r', failedStage(result.stage));
    track.add('i', requestId);
    if (result.protectedAudio) track.add('e', "drm");
    send(message::kMeasureTrack, 0, std::move(track).text());
    send(message::kMeasureProgress, 0, progressText());
  }

  // A pool worker: takes the next path until none is left or the run stops.
  void work(int index) {
    ProcessorHandle processor(module.createProcessor()(),
                              ProcessorDeleter{module.destroyProcessor()});
    if (!processor) {
      platform::logError("library measurement: the tempo module made no processor");
      return;
    }
    OutcomeCollector outcomes;
    processor->setNotifier(&outcomes);
    TempoDetector detector{*processor, outcomes, module.tempoReport()};
    const std::string workFile = host.folders().dataDir + "/oldrate-measure-" +
                                 std::to_string(platform::currentProcessId()) + "-" +
                                 std::to_string(index) + ".dat";
    while (!stopRequested()) {
      const std::size_t i = next++;
      if (i >= paths.size()) break;
      TrackMeasurement track(host.tags(), library, paths[i]);
      std::string identity;
      try {
        identity = track.tagIdentity();
      } catch (...) {
        // Left to the lookup, which reads the tags again and reports the failure.
      }
      if (!waitForEarlierCopies(i, identity)) {
        finished(i, identity);
        break;
      }
      const TrackResult result = track.measureWhole(detector, workFile, cancel);
      finished(i, identity);
      // A decode stopped by the cancel: the track is left for the next run, unreported.
      if (result.status == TrackResult::Status::cancelled &&
          result.stage == TrackResult::Stage::decode)
        break;
      report(paths[i], result);
    }
    std::error_code ignored;
    std::filesystem::remove(platform::utf8Path(workFile), ignored);
  }
};

LibraryMeasure::LibraryMeasure(core::Host& host, library::TrackLibrary& library,
                               TempoModule* module)
    : host_(host),
      library_(library),
      module_(module) {
  host.registerCancelAll([cancel = cancel_] { *cancel = true; });
  host.registerCommand("measureLibrary",
                       [this](const std::string& arguments) { return measureLibrary(arguments); });
  host.registerCommand("cancelMeasureLibrary",
                       [this](const std::string&) { return cancelMeasureLibrary(); });
  for (unsigned number :
       {message::kMeasureTrack, message::kMeasureProgress, message::kMeasureEnded}) {
    host.registerHandler(number, [this](const platform::Message& m) { handleMessage(m); });
  }
}

std::string LibraryMeasure::measureLibrary(const std::string& arguments) {
  if (module_ == nullptr || module_->createProcessor() == nullptr ||
      module_->destroyProcessor() == nullptr) {
    return "Error: measureLibrary: no tempo detector that can measure in parallel is installed";
  }
  if (running_.exchange(true))
    return "Error: measureLibrary: a library measurement is already running";
  *cancel_ = false;
  // The setting is read here, on the window thread, like every other setting.
  const std::string setting = core::RegistryText(host_.settings(), kMeasureWorkersSetting).value();
  const core::FormatScope scope = scanFormatScope(host_);
  if (!host_.startWorker("measure", [this, arguments, setting, scope] {
        runMeasurement(arguments, setting, scope);
      })) {
    running_ = false;
    return "Error: measureLibrary: the program is shutting down";
  }
  return {};
}

std::string LibraryMeasure::cancelMeasureLibrary() {
  *cancel_ = true;
  return {};
}

void LibraryMeasure::handleMessage(const platform::Message& message) {
  switch (message.id) {
    case message::kMeasureTrack: host_.notifyPage("onMeasureTrack", message.text); break;
    case message::kMeasureProgress: host_.notifyPage("onMeasureProgress", message.text); break;
    case message::kMeasureEnded:
      host_.notifyPage(message.w == 2 ? "onMeasureCancelled" : "onMeasureDone", message.text);
      break;
    default: break;
  }
}

namespace {

// The audio files named by the arguments: a line-feed separated list (l), or the walk of a folder
// (p, with sub-folders when s is "1") under the folder scan's rules.
// A folder as the walk joins names to it: without separators at its end, so that no path gets a
// doubled one (which later scans would never match). The root stays "/".
std::string folderWithoutTrailingSeparators(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The paths in their first order, each file once: a path listed again, or again in another
// spelling of the same file ("a//b.mp3", "a/./b.mp3"), is left out.
std::vector<std::string> withoutRepeats(std::vector<std::string> paths) {
  std::set<std::filesystem::path> seen;
  std::vector<std::string> kept;
  for (std::string& path : paths) {
    if (seen.insert(platform::utf8Path(path).lexically_normal()).second)
      kept.push_back(std::move(path));
  }
  return kept;
}

std::vector<std::string> collectPaths(const core::FieldRecord& fields,
                                      const std::atomic<bool>& stop, core::FormatScope scope) {
  std::vector<std::string> paths;
  if (!fields['l'].empty()) {
    core::TextSplitter lines(fields['l'], "\n");
    std::string line;
    while (lines.nextToken(line)) {
      const std::string name = line.substr(platform::lastFolderSeparator(line) == std::string::npos
                                               ? 0
                                               : platform::lastFolderSeparator(line) + 1);
      if (core::audioFormatOf(name) != nullptr) paths.push_back(line);
    }
    return withoutRepeats(std::move(paths));
  }
  NoTags noTags;
  FolderWalk walk(FolderWalkServices{noTags,
                                     [](const std::string&) { return std::string(); },
                                     [&stop] { return stop.load(); },
                                     [&paths](const std::string& record) {
                                       const core::FieldRecord found =
                                           core::parseFieldRecord(record);
                                       paths.push_back(found['D'] + "/" + found['F']);
                                       return true;
                                     },
                                     {},
                                     scope});
  walk.runFolderScan(core::FieldWriter()
                         .add('p', folderWithoutTrailingSeparators(fields['p']))
                         .add('s', fields['s'])
                         .text());
  return withoutRepeats(std::move(paths));
}

// Largest files first: the long tracks start early and the short ones fill in behind them, so no
// worker is left measuring one long track alone at the end of the run.
void orderLargestFirst(std::vector<std::string>& paths) {
  std::vector<std::pair<std::uintmax_t, std::string>> sized;
  sized.reserve(paths.size());
  for (std::string& path : paths) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(platform::utf8Path(path), error);
    sized.emplace_back(error ? 0 : size, std::move(path));
  }
  std::stable_sort(sized.begin(), sized.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  paths.clear();
  for (auto& entry : sized) paths.push_back(std::move(entry.second));
}

}  // namespace

void LibraryMeasure::runMeasurement(const std::string& arguments, const std::string& workersSetting,
                                    core::FormatScope scope) {
  const core::FieldRecord fields = core::parseFieldRecord(arguments);
  Run run(host_, library_, *module_, *cancel_, fields['i']);
  bool cancelled = false;
  try {
    for (std::string& path : collectPaths(fields, *cancel_, scope)) {
      // Tracks that already have a tempo under this exact path are not measured again.
      const std::string stored = library::tempoByPath(library_, path);
      if (stored.empty() || core::readDecimal(stored) <= 0) run.paths.push_back(std::move(path));
    }
    orderLargestFirst(run.paths);
    run.identityRead.assign(run.paths.size(), false);
    run.start = std::chrono::steady_clock::now();
    run.send(message::kMeasureProgress, 0, run.progressText());
    const int workers = std::min<int>(
        measureWorkerCount(fields['w'], workersSetting, std::thread::hardware_concurrency()),
        static_cast<int>(std::max<std::size_t>(run.paths.size(), 1)));
    platform::logInfo("library measurement: ", run.paths.size(), " tracks on ", workers,
                      " workers");
    // jthreads: every worker is joined before the run ends, even when starting one fails.
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int k = 0; k < workers; ++k) pool.emplace_back([&run, k] { run.work(k); });
  } catch (const std::exception& e) {
    platform::logError("library measurement failed: ", e.what());
    cancelled = true;
  } catch (...) {
    platform::logError("library measurement failed");
    cancelled = true;
  }
  cancelled = cancelled || *cancel_;
  running_ = false;
  const std::string ending = core::FieldWriter()
                                 .add('n', core::formatD(static_cast<long long>(run.done)))
                                 .add('m', core::formatD(static_cast<long long>(run.paths.size())))
                                 .add('i', run.requestId)
                                 .text();
  run.send(message::kMeasureEnded, cancelled ? 2 : 1, ending);
}

}  // namespace pulsewright::scan
