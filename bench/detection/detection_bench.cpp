// pulsewright-detection-bench: the CPU cost of one whole tempo request (the getBPM command to
// onDetectBPM, through the real window thread, workers, tag reader, library, decoder and tempo
// module) against decoding the same file with `ffmpeg -i FILE -f null -` in the same run.
//
//   pulsewright-detection-bench [--file AUDIO.mp3] [--module FILE] [--repeat N]
//
// Without --file a 4-minute drum pattern is rendered with ffmpeg into a temporary folder. CPU
// time is user + system: of this whole process for the request (every thread it uses), of the
// child for ffmpeg. Each figure is the median of N runs (default 5). Also shown: the decode alone
// and the measurement alone, each on the calling thread.

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/host.h"
#include "core/worker_registry.h"
#include "library/schema.h"
#include "library/track_library.h"
#include "platform/log.h"
#include "platform/settings_store.h"
#include "platform/window_thread.h"
#include "scan/audio_decode.h"
#include "scan/scan_commands.h"
#include "scan/tempo_module.h"
#include "scan/track_tags.h"

namespace fs = std::filesystem;
using namespace pulsewright;

namespace {

// tv_usec counts millionths: 1 s and 250000 us give 1.25.
double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The kernel's figures are running totals, so callers take one reading before the work and
// subtract it from one after. RUSAGE_THREAD covers the calling thread, RUSAGE_SELF all threads of
// the process but not its children.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value: {1,
// 2, 3, 4} gives 3. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a program and returns the CPU seconds of the child, or a negative number on failure.
double childCpuSeconds(const std::vector<std::string>& arguments) {
  // The pointers lead into the strings of arguments, which must stay unchanged until execvp has
  // run. execvp finds the end of the list by the null pointer.
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1.0;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    // Reached when execvp fails. _exit skips the exit handlers and the output buffers copied from
    // the parent, which would otherwise be run or written twice; the parent sees 127 as a failure.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports this one child's usage, where RUSAGE_CHILDREN would add up all children waited
  // for so far. A child ended by a signal fails WIFEXITED and counts as a failure too.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1.0;
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Owns the folder for the length of a scope. Copying is ruled out because the first copy destroyed
// would delete the folder under the other.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pulsewright-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be writable and holds the real name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~TempFolder() {
    // The error code keeps remove_all from throwing in a destructor, which would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void renderDrumTrack(const fs::path& file) {
  const std::string beat = "0.5";  // 120 BPM
  // Three sounds are added: a decaying 55 Hz tone every 0.5 s, a noise burst once a second,
  // starting at 0.5 s, and a short, quieter tick every 0.25 s. gte mutes the second sound during
  // the first half of each second.
  const std::string expression = "0.8*sin(2*PI*55*t)*exp(-25*mod(t," + beat +
                                 "))"
                                 " + 0.5*(random(0)*2-1)*exp(-40*mod(t-" +
                                 beat + ",2*" + beat + "))*gte(mod(t,2*" + beat + ")," + beat +
                                 ")"
                                 " + 0.15*(random(1)*2-1)*exp(-90*mod(t," +
                                 beat + "/2))";
  // No shell is involved: the single quotes are for ffmpeg's own filter parser, which would
  // otherwise take the commas in the expression as separators between filters. d=240 gives the
  // four minutes.
  const std::vector<std::string> command = {
      "ffmpeg",     "-nostdin", "-v",
      "error",      "-y",       "-f",
      "lavfi",      "-i",       "aevalsrc='" + expression + "':s=44100:d=240",
      "-ac",        "2",        "-c:a",
      "libmp3lame", "-b:a",     "128k",
      file.string()};
  if (childCpuSeconds(command) < 0)
    throw std::runtime_error("ffmpeg could not render the test track");
}

// The page: counts closing events.
struct BenchPage {
  // Guards the two fields below, which the page notifier writes and main reads after each request.
  std::mutex mutex;
  std::string lastClosing;
  int closings = 0;
};

class NullProgress final : public scan::DecodeWatch {
 public:
  bool stopRequested() const override { return false; }
  void progress(double) override {}
};

// Stands in for the host when the processor is run directly. tempo is -1 before a result and after
// a failure, and 0 when no tempo was found.
class QuietNotifier final : public scan::DetectionNotifier {
 public:
  void tempoFound(float bpm) override { tempo = bpm; }
  void analysisProgress(std::int32_t, std::int32_t) override {}
  void analysisCancelled(std::int32_t) override {}
  void noTempo(std::int32_t) override { tempo = 0.0f; }
  void analysisFailed(std::int32_t, std::int32_t) override { tempo = -1.0f; }
  float tempo = -1.0f;
};

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::string modulePath = PULSEWRIGHT_TEMPO_MODULE;
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option without its value fails the i + 1 test and ends in the usage message with exit
    // code 2.
    if (argument == "--file" && i + 1 < argc) {
      file = argv[++i];
    } else if (argument == "--module" && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (argument == "--repeat" && i + 1 < argc) {
      // atoi gives 0 for text that is no number; the minimum of 1 keeps each required median from
      // getting an empty list.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--file AUDIO.mp3] [--module FILE] [--repeat N]\n", argv[0]);
      return 2;
    }
  }
  platform::setLogLevel(platform::LogLevel::warning);

  try {
    // Declared first in this block, so it is destroyed last, after the objects that use files
    // inside it.
    TempFolder folder;
    if (file.empty()) {
      file = (folder.path() / "drums-4min.mp3").string();
      std::printf("rendering a 4-minute drum track ...\n");
      renderDrumTrack(file);
    }
    file = fs::absolute(file).string();
    std::printf("file:   %s\nmodule: %s\nruns:   %d (medians)\n\n", file.c_str(),
                modulePath.c_str(), repeat);

    // The reference: ffmpeg decoding the file to nothing.
    std::vector<double> reference;
    for (int i = 0; i < repeat; ++i) {
      const double cpu =
          childCpuSeconds({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
      if (cpu < 0) throw std::runtime_error("ffmpeg failed on " + file);
      reference.push_back(cpu);
    }

    scan::TempoModule module(modulePath);
    scan::TagLibReader tags;

    // The parts alone, on this thread.
    std::vector<double> decodeOnly;
    std::vector<double> measureOnly;
    const std::string partWav = (folder.path() / "part.dat").string();
    QuietNotifier quiet;
    // The first call gives the module's factory function, which may be null; the second pair of
    // parentheses runs it. Without a processor the measurement is left out and the decode is still
    // timed.
    scan::AudioProcessor* independent =
        module.createProcessor() ? module.createProcessor()() : nullptr;
    for (int i = 0; i < repeat; ++i) {
      NullProgress watch;
      double before = cpuSeconds(RUSAGE_THREAD);
      if (scan::decodeToWorkFile(file, partWav, watch) != scan::DecodeOutcome::finished) {
        throw std::runtime_error("the decoder failed on " + file);
      }
      decodeOnly.push_back(cpuSeconds(RUSAGE_THREAD) - before);
      if (independent != nullptr) {
        independent->setNotifier(&quiet);
        before = cpuSeconds(RUSAGE_THREAD);
        independent->analyseFile(partWav.c_str());
        measureOnly.push_back(cpuSeconds(RUSAGE_THREAD) - before);
        // endRun comes after the second reading, so its cost is not part of the measurement.
        independent->endRun();
      }
    }
    // The processor goes back to the module that made it, not to delete here.
    if (independent != nullptr) module.destroyProcessor()(independent);

    // The whole request through the host.
    platform::ActivityCounter activity;
    platform::SettingsStore settings((folder.path() / "config").string());
    // The window thread and the workers share one counter, so a single waitIdle below covers both.
    platform::WindowThread window(&activity);
    core::WorkerRegistry workers(&activity);
    fs::create_directories(folder.path() / "data");
    core::Host host(window, workers, settings, tags,
                    core::HostFolders{(folder.path() / "data").string(),
                                      (folder.path() / "config").string(),
                                      folder.path().string(),
                                      {}});
    BenchPage page;
    // Counts the three calls that can close a request and ignores the rest, such as progress.
    host.setPageNotifier([&page](std::string_view function, std::string_view text) {
      if (function == "onDetectBPM" || function == "onScanBPMError" ||
          function == "onScanBPMCancelled") {
        std::lock_guard lock(page.mutex);
        page.lastClosing = std::string(function) + " " + std::string(text);
        ++page.closings;
      }
      return std::string();
    });
    auto library =
        library::openTrackLibrary(library::libraryPath((folder.path() / "data").string()));
    auto commands = std::make_unique<scan::ScanCommands>(
        host, *library, &module, std::make_shared<std::atomic<bool>>(false));
    // Started after the commands object is built, so no message is dispatched before it exists.
    window.start([&host](const platform::Message& message) { host.dispatch(message); });

    std::vector<double> whole;
    std::vector<double> wall;
    for (int i = 0; i < repeat; ++i) {
      library->execute("DELETE FROM tracks");  // so the request measures instead of answering
      // Read after the rows are deleted, so that work is not charged to the request.
      const double before = cpuSeconds(RUSAGE_SELF);
      const auto start = std::chrono::steady_clock::now();
      window.runPageCall(
          [&] { core::runCommand(host, "getBPM " + file + "|" + std::to_string(i)); });
      // The tempo arrives later through the page notifier, not as the command's reply, so the
      // clocks are read once all activity has ended.
      activity.waitIdle();
      wall.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      whole.push_back(cpuSeconds(RUSAGE_SELF) - before);
      std::lock_guard lock(page.mutex);
      // closings runs on across the runs: after the third, with i at 2, it must be exactly 3. An
      // error or a cancellation also counts as a closing, so the name is checked as well; rfind
      // from position 0 tests for a prefix.
      if (page.closings != i + 1 || page.lastClosing.rfind("onDetectBPM", 0) != 0) {
        throw std::runtime_error("the request did not end with a tempo: " + page.lastClosing);
      }
    }
    // The window thread and the workers end before the commands object is destroyed, so neither
    // can still be using it.
    window.stop();
    workers.joinAll();
    commands.reset();

    const double ffmpegCpu = median(reference);
    const double requestCpu = median(whole);
    std::printf("%-44s %8s\n", "", "CPU s");
    std::printf("%-44s %8.3f\n", "ffmpeg -i FILE -f null -", ffmpegCpu);
    std::printf("%-44s %8.3f\n", "decode to the work file alone", median(decodeOnly));
    // The list is empty when the module gave no processor, and median cannot take an empty list.
    if (!measureOnly.empty())
      std::printf("%-44s %8.3f\n", "tempo measurement of the work file alone", median(measureOnly));
    std::printf("%-44s %8.3f   (wall %.3f s)\n", "getBPM request, command to onDetectBPM",
                requestCpu, median(wall));
    std::printf("\nlast answer: %s\n", page.lastClosing.c_str());
    // Above 1 the request costs more CPU than ffmpeg: 1.5 s against 1.0 s prints 1.50.
    std::printf("ratio getBPM / ffmpeg: %.2f\n", requestCpu / ffmpegCpu);
    std::printf("ratio decode alone / ffmpeg: %.2f\n", median(decodeOnly) / ffmpegCpu);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "detection bench: %s\n", e.what());
    return 1;
  }
}
