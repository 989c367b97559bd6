// pulsewright bpm FILE...: the tempo of each file, from the library when it is known there and
// measured on a pool of workers otherwise (the library-wide measurement, which also stores what
// it measures).

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "cli/output.h"
#include "cli/progress_bar.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "core/audio_formats.h"
#include "core/c_format.h"
#include "core/field_record.h"
#include "library/track_records.h"
#include "platform/utf8_path.h"

namespace pulsewright::cli {
namespace {

constexpr int kMostJobs = 64;

struct FileResult {
  std::string argument;  // as given
  std::string path;      // absolute; what the library stores
  bool finished = false;
  bool ok = false;
  double bpm = 0;
  std::string status;  // known, measured, failed
  std::string error;   // why it failed
};

std::string absolutePath(const std::string& argument) {
  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(platform::utf8Path(argument), error);
  return error ? argument : platform::utf8Text(absolute.lexically_normal());
}

// Why the file cannot be measured at all, or empty text when it can be tried.
std::string unmeasurableReason(const std::string& path) {
  if (path.find('|') != std::string::npos || path.find('\n') != std::string::npos) {
    return "a path holding '|' or a line feed cannot be stored in the library";
  }
  std::error_code error;
  const auto status = std::filesystem::status(platform::utf8Path(path), error);
  if (!std::filesystem::exists(status)) return "no such file";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  if (core::audioFormatOf(platform::utf8Text(platform::utf8Path(path).filename())) == nullptr) {
    return "not an audio file the program reads (" + core::audioExtensionList() + ")";
  }
  return {};
}

std::string stageReason(const std::string& status, const std::string& stage,
                        const std::string& why) {
  if (status == "notempo") return "no steady tempo found";
  if (why == "drm") return "the file is protected (DRM) and cannot be decoded";
  if (stage == "Decode") return "the file could not be decoded";
  if (stage == "BPMDetect") return "the tempo detector failed";
  if (stage == "Library") return "the library could not store the tempo";
  return "the measurement failed";
}

class BpmRun {
 public:
  BpmRun(std::vector<FileResult> files, bool json)
      : files_(std::move(files)),
        json_(json),
        bar_(stderr) {
    for (std::size_t i = 0; i < files_.size(); ++i) byPath_[files_[i].path].push_back(i);
  }

  std::vector<FileResult>& files() { return files_; }

  // "3 measured, 5 not reached" (and the failures, when any), after conclude().
  std::string interruptedSummary() {
    std::lock_guard lock(mutex_);
    std::size_t done = 0, failed = 0, unreached = 0;
    for (const FileResult& file : files_) {
      if (file.ok) ++done;
      else if (file.status == "notreached") ++unreached;
      else ++failed;
    }
    std::string text =
        std::to_string(done) + " measured, " + std::to_string(unreached) + " not reached";
    if (failed > 0) text += ", " + std::to_string(failed) + " failed";
    return text;
  }
  ProgressBar& bar() { return bar_; }

  void finish(std::size_t index, bool ok, double bpm, std::string status, std::string error) {
    std::lock_guard lock(mutex_);
    finishLocked(index, ok, bpm, std::move(status), std::move(error));
  }

  // Window thread: one page notification of the measurement.
  void notified(std::string_view name, std::string_view text) {
    const core::FieldRecord fields = core::parseFieldRecord(text);
    if (name == "onMeasureTrack") {
      const std::string& status = fields['s'];
      const bool ok = status == "measured" || status == "known";
      std::lock_guard lock(mutex_);
      auto found = byPath_.find(fields['p']);
      if (found == byPath_.end()) return;
      for (std::size_t index : found->second) {
        finishLocked(index, ok, core::readDecimal(fields['b']), status,
                     ok ? std::string() : stageReason(status, fields['r'], fields['e']));
      }
    } else if (name == "onMeasureProgress") {
      const std::string left =
          fields['r'].empty() ? std::string() : clockText(core::readDecimal(fields['r'])) + " left";
      bar_.show("Measuring", static_cast<std::size_t>(core::readWhole(fields['n'])),
                static_cast<std::size_t>(core::readWhole(fields['m'])), left);
    }
  }

  // Main thread, after the run: every file not reported is a failure, then the JSON document.
  // unreachedStatus: the status of the files never reported ("failed", or "notreached" when
  // the run was interrupted).
  int conclude(const std::string& unreported, const std::string& unreachedStatus = "failed") {
    bar_.clear();
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!files_[i].finished) finishLocked(i, false, 0, unreachedStatus, unreported);
    }
    bool allOk = true;
    std::vector<std::string> items;
    for (const FileResult& file : files_) {
      allOk = allOk && file.ok;
      JsonObject item;
      item.text("path", file.argument).text("file", file.path).text("status", file.status);
      if (file.ok) item.tempo("bpm", file.bpm);
      else item.null("bpm").text("error", file.error);
      items.push_back(item.str());
    }
    if (json_) std::fputs(jsonArray(items).c_str(), stdout);
    std::fflush(stdout);
    return allOk ? kExitOk : kExitFailed;
  }

 private:
  // Text lines go out in the order the files were given, each as soon as every file before it
  // has its answer.
  void finishLocked(std::size_t index, bool ok, double bpm, std::string status, std::string error) {
    FileResult& file = files_[index];
    if (file.finished) return;
    file.finished = true;
    file.ok = ok;
    file.bpm = bpm;
    file.status = std::move(status);
    file.error = std::move(error);
    while (printed_ < files_.size() && files_[printed_].finished) {
      const FileResult& next = files_[printed_++];
      if (json_) continue;
      if (next.ok) bar_.print(stdout, tempoText(next.bpm) + "\t" + next.argument + "\n");
      else bar_.print(stderr, "pulsewright: " + next.argument + ": " + next.error + "\n");
    }
  }

  std::vector<FileResult> files_;
  bool json_;
  ProgressBar bar_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::size_t>> byPath_;
  std::size_t printed_ = 0;
};

}  // namespace

std::vector<OptionSpec> bpmOptions() { return {{"--jobs", "-j", true, "a number"}}; }

int runBpm(const Arguments& arguments) {
  if (arguments.operands.empty()) throw UsageError("bpm needs at least one FILE");
  const int jobs = arguments.values.count("--jobs") != 0
                       ? parseCount(arguments.values.at("--jobs"), "-j", kMostJobs)
                       : 0;  // 0: the setting, else one per core
  std::vector<FileResult> files;
  for (const std::string& operand : arguments.operands) {
    FileResult file;
    file.argument = operand;
    file.path = absolutePath(operand);
    files.push_back(std::move(file));
  }

  BpmRun run(std::move(files), arguments.json);
  Session session(arguments.session, [&run](std::string_view name, std::string_view text) {
    run.notified(name, text);
  });

  // Files that cannot be tried, and files whose exact path already has a tempo, are answered here;
  // the rest are measured together (each distinct path once).
  std::string list;
  std::map<std::string, bool> listed;
  for (std::size_t i = 0; i < run.files().size(); ++i) {
    const FileResult& file = run.files()[i];
    if (std::string reason = unmeasurableReason(file.path); !reason.empty()) {
      run.finish(i, false, 0, "failed", reason);
      continue;
    }
    const std::string stored = library::tempoByPath(session.library(), file.path);
    if (!stored.empty() && core::readDecimal(stored) > 0) {
      run.finish(i, true, core::readDecimal(stored), "known", {});
      continue;
    }
    if (!listed.emplace(file.path, true).second) continue;
    list += (list.empty() ? "" : "\n") + file.path;
  }
  std::string unreported = "the measurement did not report this file";
  if (!list.empty()) {
    core::FieldWriter request;
    request.add('l', list).add('i', "1");
    if (jobs > 0) request.add('w', core::formatD(jobs));
    const std::string reply = session.invoke("measureLibrary " + std::move(request).text());
    if (!reply.empty()) unreported = reply.rfind("Error: ", 0) == 0 ? reply.substr(7) : reply;
    session.waitIdle();
  }
  if (session.interrupted()) {
    run.conclude("interrupted before it was measured", "notreached");
    std::fprintf(stderr, "pulsewright: interrupted: %s\n", run.interruptedSummary().c_str());
    return kExitInterrupted;
  }
  return run.conclude(unreported);
}

}  // namespace pulsewright::cli
