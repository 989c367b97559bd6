// pulsewright scan DIR [--measure]: the folder scan of the page (every audio file under DIR
// that the ScanFormats setting lets it list, core/audio_formats.h, with the tempo the library holds
// for it), and with --measure the library-wide measurement of the files that have none.

#include <algorithm>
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
#include "core/c_format.h"
#include "core/field_record.h"
#include "platform/utf8_path.h"

namespace pulsewright::cli {
namespace {

// One listed file, from its notification to the report. The status decides which total it counts
// towards, and runScan() uses "none" to find files the measurement never answered for.
struct FoundFile {
  std::string path;
  std::string artist;
  std::string title;
  double bpm = 0;      // 0: none known
  std::string status;  // known, none, measured, failed
  std::string error;
};

// Gathers the notifications of a run and turns them into the report. Only notified() takes mutex_;
// the accessors and report() read without it and so depend on Session::waitIdle() having returned.
class ScanRun {
 public:
  // The bar goes to standard error, which keeps standard output for the results alone.
  explicit ScanRun(bool measuring) : measuring_(measuring), bar_(stderr) {}

  // Window thread: the notifications of the scan and of the measurement.
  void notified(std::string_view name, std::string_view text) {
    // A field letter has a meaning only within its notification: 'D' is a file's folder in
    // onFileScanData but the list of unread folders at the end of a scan, and 'r' is a failure
    // reason for a track but the seconds left in a progress notice.
    const core::FieldRecord fields = core::parseFieldRecord(text);
    std::lock_guard lock(mutex_);
    if (name == "onFileScanData") {
      FoundFile file;
      file.path = fields['D'] + "/" + fields['F'];
      file.artist = fields['a'];
      file.title = fields['t'];
      file.bpm = fields['B'].empty() ? 0 : core::readDecimal(fields['B']);
      file.status = file.bpm > 0 ? "known" : "none";
      // Stores a position rather than a pointer, because files_ moves its elements as it grows.
      // The size before push_back is the slot this file will take, and the path must be read
      // before the file is moved away. A repeated path keeps its first position.
      index_.emplace(file.path, files_.size());
      files_.push_back(std::move(file));
      bar_.showCount("Scanning:", files_.size(), files_.size() == 1 ? "file" : "files");
    } else if (name == "onFileScanDone" || name == "onFileScanCancelled") {
      // Both endings carry the shortfall fields, so they are read for a cancelled scan too.
      scanCancelled_ = name == "onFileScanCancelled";
      readShortfall(fields);
    } else if (name == "onMeasureTrack") {
      auto found = index_.find(fields['p']);
      // A track this scan did not list has no entry to update and is ignored.
      if (found == index_.end()) return;
      FoundFile& file = files_[found->second];
      const std::string& status = fields['s'];
      if (status == "measured" || status == "known") {
        file.bpm = core::readDecimal(fields['b']);
        file.status = status;
      } else {
        file.status = "failed";
        // The first match wins: a missing steady tempo is told by the status itself, protection is
        // checked before the general reasons, and whatever is left counts as a detector failure.
        file.error = status == "notempo"       ? "no steady tempo found"
                     : fields['e'] == "drm"    ? "the file is protected (DRM) and cannot be decoded"
                     : fields['r'] == "Decode" ? "the file could not be decoded"
                     : fields['r'] == "Library" ? "the library could not store the tempo"
                                                : "the tempo detector failed";
      }
    } else if (name == "onMeasureProgress") {
      // Without an estimate the note stays empty; "65" becomes "1:05 left".
      const std::string left =
          fields['r'].empty() ? std::string() : clockText(core::readDecimal(fields['r'])) + " left";
      bar_.show("Measuring", static_cast<std::size_t>(core::readWhole(fields['n'])),
                static_cast<std::size_t>(core::readWhole(fields['m'])), left);
    } else if (name == "onMeasureCancelled") {
      measureCancelled_ = true;
    }
  }

  // Main thread, once the host is idle.
  std::vector<FoundFile>& files() { return files_; }
  bool scanCancelled() const { return scanCancelled_; }
  bool measureCancelled() const { return measureCancelled_; }
  ProgressBar& bar() { return bar_; }

  // What the scan could not list, told on standard error (and in --json) so that a partial scan
  // never looks whole. True when there was any.
  bool reportShortfall(bool json, std::vector<std::string>& items) const {
    for (const Skipped& folder : unreadFolders_) {
      std::fprintf(stderr, "pulsewright: %s: folder not read: %s\n", folder.path.c_str(),
                   folder.why.c_str());
      if (json) items.push_back(skippedItem(folder, "unread"));
    }
    for (const Skipped& file : passedOverFiles_) {
      std::fprintf(stderr, "pulsewright: %s: passed over: %s\n", file.path.c_str(),
                   file.why.c_str());
      if (json) items.push_back(skippedItem(file, "skipped"));
    }
    // The counts can exceed the entries named: 12 unread folders with 10 named adds "and 2 more
    // folders not read". The comparison also keeps the unsigned subtraction from wrapping.
    const auto more = [](std::size_t all, std::size_t named, const char* what) {
      if (all > named) std::fprintf(stderr, "pulsewright: and %zu more %s\n", all - named, what);
    };
    more(unreadCount_, unreadFolders_.size(), "folders not read");
    more(passedOverCount_, passedOverFiles_.size(), "files passed over");
    return unreadCount_ > 0 || passedOverCount_ > 0;
  }

  int report(bool json) {
    // The bar must be gone before results are written, or the first one would land on its line.
    bar_.clear();
    std::size_t known = 0, measured = 0, failed = 0;
    std::vector<std::string> items;
    for (const FoundFile& file : files_) {
      if (file.status == "known") ++known;
      if (file.status == "measured") ++measured;
      if (file.status == "failed") ++failed;
      if (json) {
        JsonObject item;
        item.text("path", file.path)
            .text("artist", file.artist)
            .text("title", file.title)
            .text("status", file.status);
        // The member is present either way, so a reader of the JSON finds "bpm" in each item, null
        // when no tempo is known.
        if (file.bpm > 0) item.tempo("bpm", file.bpm);
        else item.null("bpm");
        if (!file.error.empty()) item.text("error", file.error);
        items.push_back(item.str());
        continue;
      }
      // A file without a tempo keeps its tab, so the path stays in the second column.
      const std::string line =
          (file.bpm > 0 ? tempoText(file.bpm) : std::string()) + "\t" + file.path + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // Has to come before the array is printed, since it appends the skipped folders and files to
    // the same items.
    const bool shortfall = reportShortfall(json, items);
    if (json) std::fputs(jsonArray(items).c_str(), stdout);
    // Pushes the results out before the failures and totals go to standard error, so the order
    // holds when both streams share a terminal.
    std::fflush(stdout);
    for (const FoundFile& file : files_) {
      if (file.status == "failed")
        std::fprintf(stderr, "pulsewright: %s: %s\n", file.path.c_str(), file.error.c_str());
    }
    std::fprintf(stderr, "%zu %s found: %zu with a tempo in the library", files_.size(),
                 files_.size() == 1 ? "file" : "files", known);
    // Without --measure a file is either "known" or "none", so the difference in the other branch
    // is exactly the files lacking a tempo.
    if (measuring_) std::fprintf(stderr, ", %zu measured now, %zu failed", measured, failed);
    else std::fprintf(stderr, ", %zu without (measure them with --measure)", files_.size() - known);
    if (unreadCount_ > 0)
      std::fprintf(stderr, "; %zu %s not read", unreadCount_,
                   unreadCount_ == 1 ? "folder" : "folders");
    if (passedOverCount_ > 0)
      std::fprintf(stderr, "; %zu %s passed over", passedOverCount_,
                   passedOverCount_ == 1 ? "file" : "files");
    std::fputs("\n", stderr);
    // One failed file or anything left out of the listing makes the exit status a failure, even
    // though the rest was printed.
    return failed == 0 && !shortfall ? kExitOk : kExitFailed;
  }

 private:
  // A folder or file the scan could not list, and why.
  struct Skipped {
    std::string path;
    std::string why;
  };

  // Splits text into one entry per line; empty text gives none. With an empty why, each line holds
  // a path, a tab and a reason, and the split is at the last tab so that tabs within the path
  // survive. With a why given, the whole line is the path.
  static std::vector<Skipped> skippedLines(const std::string& text, const std::string& why) {
    std::vector<Skipped> entries;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // The last line may lack a line feed; start then passes the end of the text and the loop
      // stops.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const std::size_t tab = line.rfind('\t');
      if (why.empty() && tab != std::string::npos)
        entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
      else entries.push_back({line, why.empty() ? std::string("not read") : why});
      start = end + 1;
    }
    return entries;
  }

  static std::string skippedItem(const Skipped& entry, const char* status) {
    JsonObject item;
    item.text("path", entry.path).text("status", status).null("bpm").text("error", entry.why);
    return item.str();
  }

  // The counts arrive apart from the lists. Clamping at 0 keeps a negative number from turning
  // into a huge unsigned one.
  void readShortfall(const core::FieldRecord& fields) {
    unreadCount_ = static_cast<std::size_t>(std::max(0, core::readWhole(fields['d'])));
    passedOverCount_ = static_cast<std::size_t>(std::max(0, core::readWhole(fields['x'])));
    unreadFolders_ = skippedLines(fields['D'], "");
    passedOverFiles_ =
        skippedLines(fields['X'], "its name holds a vertical bar, which cannot be listed");
  }

  bool measuring_;
  ProgressBar bar_;
  std::mutex mutex_;
  std::vector<FoundFile> files_;
  // From a file's path to its position in files_, so that a measured track finds its entry.
  std::map<std::string, std::size_t> index_;
  bool scanCancelled_ = false;
  bool measureCancelled_ = false;
  std::size_t unreadCount_ = 0;
  std::size_t passedOverCount_ = 0;
  std::vector<Skipped> unreadFolders_;
  std::vector<Skipped> passedOverFiles_;
};

// Gives the folder one absolute spelling without a trailing separator. If the system cannot make
// it absolute, the argument comes back unchanged.
std::string absoluteFolder(const std::string& argument) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(platform::utf8Path(argument), error);
  if (error) return argument;
  // Works on the text alone, without following links: "/home/music/../beats/" becomes
  // "/home/beats/", and the step below drops the last separator.
  absolute = absolute.lexically_normal();
  // "music/" names the folder "music"; a root ("/", "C:\") keeps its separator.
  if (!absolute.has_filename() && absolute != absolute.root_path())
    absolute = absolute.parent_path();
  return platform::utf8Text(absolute);
}

}  // namespace

std::vector<OptionSpec> scanOptions() {
  return {{"--measure", "", false}, {"--jobs", "-j", true, "a number"}};
}

int runScan(const Arguments& arguments) {
  if (arguments.operands.size() != 1) throw UsageError("scan needs exactly one DIR");
  const bool measuring = arguments.has("--measure");
  // 0 stands for no --jobs; the 'w' field is then left out of the measurement request.
  const int jobs = arguments.values.count("--jobs") != 0
                       ? parseCount(arguments.values.at("--jobs"), "-j", 64)
                       : 0;
  const std::string folder = absoluteFolder(arguments.operands.front());
  std::error_code error;
  // With the error code passed in, a failing lookup does not throw and is reported as a missing
  // folder.
  if (!std::filesystem::exists(platform::utf8Path(folder), error)) {
    std::fprintf(stderr, "pulsewright: %s: no such folder\n", arguments.operands.front().c_str());
    return kExitFailed;
  }
  // Tested on the absolute path, so a bar in a parent folder is caught even when the argument is
  // just ".".
  if (folder.find('|') != std::string::npos) {
    std::fprintf(stderr, "pulsewright: %s: a folder whose path holds '|' cannot be scanned\n",
                 folder.c_str());
    return kExitFailed;
  }

  // Declared before the session because the session's callback refers to it; destruction runs in
  // reverse, so the session goes first.
  ScanRun run(measuring);
  Session session(arguments.session, [&run](std::string_view name, std::string_view text) {
    run.notified(name, text);
  });
  const std::string scanReply =
      session.invoke("scanFiles " + core::FieldWriter().add('p', folder).add('s', "1").text());
  // The listing arrives through notifications, not in the reply, so files() may be read only after
  // this wait.
  session.waitIdle();
  if (!scanReply.empty() || run.scanCancelled()) {
    run.bar().clear();
    std::fprintf(stderr, "pulsewright: the scan of %s did not finish%s%s\n", folder.c_str(),
                 scanReply.empty() ? "" : ": ",
                 session.interrupted() ? "interrupted" : scanReply.c_str());
    return session.interrupted() ? kExitInterrupted : kExitFailed;
  }

  if (measuring) {
    std::string list;
    for (FoundFile& file : run.files()) {
      if (file.bpm > 0) continue;
      // The request holds one path per line, so a path with a line feed would be taken for two.
      // Such a file is marked failed here and left out.
      if (file.path.find('\n') != std::string::npos) {
        file.status = "failed";
        file.error = "a path holding a line feed cannot be stored in the library";
        continue;
      }
      list += (list.empty() ? "" : "\n") + file.path;
    }
    // When no file needs a tempo, nothing is requested and the report follows at once.
    if (!list.empty()) {
      core::FieldWriter request;
      request.add('l', list).add('i', "1");
      if (jobs > 0) request.add('w', core::formatD(jobs));
      const std::string reply = session.invoke("measureLibrary " + std::move(request).text());
      session.waitIdle();
      // Picks the reason for files that got no answer: the reply itself if there is one, then an
      // interruption, then a cancellation. The prefix "Error: " is 7 characters long, so "Error:
      // busy" becomes "busy".
      const std::string why =
          !reply.empty()           ? (reply.rfind("Error: ", 0) == 0 ? reply.substr(7) : reply)
          : session.interrupted()  ? std::string("interrupted before it was measured")
          : run.measureCancelled() ? std::string("the measurement was cancelled")
                                   : std::string("the measurement did not report this file");
      // Answered files have already changed status in notified(), so "none" marks those without an
      // answer. After this loop no file is left as "none".
      for (FoundFile& file : run.files()) {
        if (file.status == "none" && file.path.find('\n') == std::string::npos) {
          file.status = "failed";
          file.error = why;
        }
      }
    }
  }
  // The report is printed even after an interruption during measuring, so finished results are not
  // lost; only the exit status differs.
  const int status = run.report(arguments.json);
  return session.interrupted() ? kExitInterrupted : status;
}

}  // namespace pulsewright::cli
