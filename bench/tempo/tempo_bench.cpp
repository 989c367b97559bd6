// pulsewright-tempo-bench: measures the project's tempo detector module (through its binary
// interface, loaded with dlopen as the host loads it) on a corpus of audio with known tempos, and
// with --peers the tempo detectors that Debian packages, side by side.
//
//   pulsewright-tempo-bench [--corpus DIR] [--cache DIR] [--module FILE] [--peers]
//                           [--qm-driver FILE] [--only TEXT] [--quiet]
//
// The corpus folder holds MANIFEST.tsv (file, true_bpm, group, duration_s, ...) and audio/. Each
// MP3 is decoded once with the ffmpeg command into the work-file format (cached; decoding is not
// part of any detector's time). Times are CPU times (user + system): of the analysing thread for
// the module, of the child process for each peer.

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/tempo/long_audio.h"
#include "tempo_api/audio_processor.h"
#include "tempo_api/work_file_format.h"

namespace fs = std::filesystem;
using pulsewright::tempo_api::AudioProcessor;
using pulsewright::tempo_api::DetectionNotifier;

namespace {

// A fraction of the true tempo, not a number of BPM: for a truth of 128 the margin is 5.12, so
// readings from about 122.88 to 133.12 count as right.
constexpr double kTolerance = 0.04;
// This group is left out of the headline table, but it still counts in the table of all files, the
// table by group and the confidence figures.
constexpr const char* kHeadlineExcluded = "gtzan-extra";

// One row of the corpus. readManifest fills the first four fields and decodeIntoCache the two
// paths. The long-file and click measurements set just wav, which is all that runModule reads.
struct Entry {
  std::string file;
  double truth = 0.0;
  std::string group;
  double duration = 0.0;
  fs::path wav;  // decoded work file
  // The path is set in any case, but the file behind it is made just when the peers run.
  fs::path raw;  // 44.1 kHz float mono raw, for bpm-tools
};

// What one detector gave for one file. A missing bpm still leaves cpuSeconds meaningful, so the
// time spent on an unanswered file stays in the totals.
struct Outcome {
  std::optional<double> bpm;  // empty: no answer (no tempo, failure, unparsable output)
  double cpuSeconds = 0.0;
  std::string note;
  // This is a copy of the struct, and its beats member is copied as a pointer. measureClickDrift
  // therefore copies the beat times out before it starts the next analysis.
  std::optional<pulsewright::tempo_api::TempoReport> report;  // the module's, when it gives one
};

// One column of the tables. outcomes[i] belongs to entries[i]: main appends the results in the
// order of the entries, and the scoring pairs the two vectors by index alone, so neither may be
// sorted or filtered after the runs.
struct Detector {
  std::string name;
  std::function<Outcome(const Entry&)> run;
  std::vector<Outcome> outcomes;
};

// --- Scoring -------------------------------------------------------------------------------------

bool within(double estimate, double truth) {
  // The margin grows with the truth given. accuracy2 passes a multiple of the true tempo, so its
  // margin scales along with the multiple.
  return std::abs(estimate - truth) <= kTolerance * truth;
}

// The test of o.bpm comes first because the optional may be empty; no answer counts as a miss.
bool accuracy1(const Outcome& o, double truth) { return o.bpm && within(*o.bpm, truth); }

bool accuracy2(const Outcome& o, double truth) {
  if (!o.bpm) return false;
  // For a truth of 120 the targets are 120, 240, 360, 60 and 40. A reading of 61.5 passes, being
  // within 2.4 of 60, while 180 fits none of them. The factor 1.0 makes each Accuracy1 hit an
  // Accuracy2 hit too.
  for (double factor : {1.0, 2.0, 3.0, 0.5, 1.0 / 3.0}) {
    if (within(*o.bpm, truth * factor)) return true;
  }
  return false;
}

// Totals over the files a filter lets through. They are kept as sums and counts, and the printing
// functions turn them into percentages and means.
struct Score {
  int files = 0;
  int hits1 = 0;
  int hits2 = 0;
  int answered = 0;
  double absError1 = 0.0;  // summed over Accuracy1 hits
  double audioSeconds = 0.0;
  double cpuSeconds = 0.0;
};

using EntryFilter = std::function<bool(const Entry&)>;

bool inHeadline(const Entry& e) { return e.group != kHeadlineExcluded; }
bool anyEntry(const Entry&) { return true; }

// Pairs entries and outcomes by index, so outcomes needs at least as many elements as entries.
// Files without an answer still add to files, audioSeconds and cpuSeconds: a detector that stays
// silent on hard pieces loses accuracy instead of shrinking the base of its percentages.
Score score(const std::vector<Entry>& entries, const std::vector<Outcome>& outcomes,
            const EntryFilter& include) {
  Score s;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!include(entries[i])) continue;
    const Outcome& o = outcomes[i];
    ++s.files;
    if (o.bpm) ++s.answered;
    if (accuracy1(o, entries[i].truth)) {
      ++s.hits1;
      // Reading o.bpm is allowed here because accuracy1 has already failed an empty one.
      s.absError1 += std::abs(*o.bpm - entries[i].truth);
    }
    if (accuracy2(o, entries[i].truth)) ++s.hits2;
    s.audioSeconds += entries[i].duration;
    s.cpuSeconds += o.cpuSeconds;
  }
  return s;
}

// --- Helpers -------------------------------------------------------------------------------------

std::string fixed(double v, int decimals) {
  // snprintf cuts off what does not fit and still ends the text with a zero byte. An example of
  // the result: 127.96 with one decimal becomes 128.0.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// Counts the calling thread alone, so neither waiting nor work done on another thread shows in the
// difference of two calls.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// status is the raw value from wait4, not an exit code, and stays -1 when the pipe or the fork
// fails. In those cases output is empty too, which the number parsers turn into no answer.
struct ChildResult {
  int status = -1;
  std::string output;  // stdout and stderr together
  double cpuSeconds = 0.0;
  double peakRssMb = 0.0;  // the child's peak resident memory
};

// Runs argv with stdin from stdinPath (or /dev/null), collecting its output and its CPU time.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::string& stdinPath = "/dev/null") {
  // The child's output passes through a pipe that is read to its end before the child is waited
  // for. The returned CPU time and peak memory come from wait4 and so belong to this one child,
  // not to all children so far.
  ChildResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdinPath.c_str(), O_RDONLY);
    // When the input cannot be opened, the child keeps the stdin it inherited.
    if (in >= 0) dup2(in, 0);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    // Descriptors 1 and 2 now refer to the pipe, so the originals can go. A read end left open
    // here would be inherited by the program that is started.
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> args;
    // execvp wants an array of char pointers closed by a null pointer. The pointers lead into the
    // child's own copy of the strings, which lives until the new program replaces it.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when execvp fails, as for a tool that is not installed. _exit skips the exit
    // handlers and the flushing of stream buffers copied from the parent, which could otherwise
    // print pending table text a second time. The code 127 follows the shell's convention for a
    // command not found.
    _exit(127);
  }
  // The parent must give up its write end: read reports the end of the data when no writer is
  // left, so with this one open the loop below would wait for ever.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  // Reading comes before waiting. A child that prints more than the pipe holds blocks until
  // someone reads, and would not end if the parent were already waiting for it.
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  rusage usage{};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  result.status = status;
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  result.peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return result;
}

// The number that follows the last `marker` in text.
std::optional<double> numberAfter(const std::string& text, const std::string& marker) {
  // The last occurrence is taken because output mixes stdout and stderr, and tools may print other
  // text before the result. With the marker "bpm ", the text "bpm 99.980" gives 99.98.
  std::size_t at = text.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  const char* start = text.c_str() + at + marker.size();
  char* end = nullptr;
  double value = std::strtod(start, &end);
  // strtod leaves end at start when it finds no number, which tells a missing number from a real
  // 0.
  if (end == start) return std::nullopt;
  return value;
}

// The number just before the last `suffix` in text.
std::optional<double> numberBefore(const std::string& text, const std::string& suffix) {
  // Walks back from the suffix over digits and points. In "at 98.7 bpm" with the suffix " bpm",
  // the suffix starts at 7, the last other character is the space at 2, and the four characters
  // from 3 give 98.7.
  std::size_t at = text.rfind(suffix);
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = text.find_last_not_of("0123456789.", at > 0 ? at - 1 : 0);
  begin = begin == std::string::npos ? 0 : begin + 1;
  // True when no digit stands right before the suffix, including a suffix at the very start of the
  // text.
  if (begin >= at) return std::nullopt;
  return std::strtod(text.substr(begin, at - begin).c_str(), nullptr);
}

// The text must begin with the number, apart from white space; an error message that starts with a
// word gives no answer.
std::optional<double> firstNumber(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  double value = std::strtod(start, &end);
  if (end == start) return std::nullopt;
  return value;
}

// The command goes through the shell, so paths in it must pass through quote first. True means
// that the command exited with 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quote(const fs::path& p) {
  std::string s = "'";
  for (char c : p.string()) {
    // Inside single quotes the shell takes each character as it is, except the quote itself. The
    // string is closed, an escaped quote is added and a new string is opened, so it's becomes
    // 'it'\''s'.
    if (c == '\'') s += "'\\''";
    else s += c;
  }
  return s + "'";
}

// --- The module ------------------------------------------------------------------------------------

class RecordingNotifier final : public DetectionNotifier {
 public:
  // Each of the four closing callbacks adds to finals, this one along with the result and the
  // others with a note. runModule uses the count to show a run that ended with none or with more
  // than one.
  void tempoFound(float bpm) override {
    result = bpm;
    ++finals;
  }
  // Progress is not an ending, so it leaves finals alone.
  void analysisProgress(std::int32_t, std::int32_t) override {}
  void analysisCancelled(std::int32_t) override {
    ++finals;
    note = "cancelled";
  }
  void noTempo(std::int32_t) override {
    ++finals;
    note = "no tempo";
  }
  void analysisFailed(std::int32_t, std::int32_t code) override {
    ++finals;
    note = "failed " + std::to_string(code);
  }
  std::optional<double> result;
  int finals = 0;
  std::string note;

  virtual ~RecordingNotifier() = default;
};

// Owns the loaded library and the processor made by it. Pass it by reference: a copy would destroy
// the processor and close the handle a second time.
struct Module {
  void* handle = nullptr;
  AudioProcessor* processor = nullptr;
  pulsewright::tempo_api::DestroyAudioProcessorFn destroy = nullptr;
  // May stay null. Then runModule leaves the report empty, and the confidence table counts the
  // file as neither flagged nor unsteady.
  pulsewright::tempo_api::GetTempoReportFn getReport = nullptr;  // optional
  // The processor goes first, because the code of destroy lies in the library that dlclose may
  // unmap. The null checks let the early returns in main and measureOne rely on this destructor
  // after a half-finished load.
  ~Module() {
    if (processor != nullptr && destroy != nullptr) destroy(processor);
    if (handle != nullptr) dlclose(handle);
  }
};

// Runs one whole analysis on the shared processor and gathers what the callbacks recorded. The
// result is read right after endRun, so a callback must have arrived by then to count.
Outcome runModule(Module& module, const Entry& entry) {
  RecordingNotifier notifier;
  module.processor->setNotifier(&notifier);
  const double before = threadCpuSeconds();
  module.processor->analyseFile(entry.wav.c_str());
  // The length itself is not used; the call is part of the sequence being timed.
  double length = 0.0;
  module.processor->getPlayLength(&length);
  module.processor->concludeRun(100);
  module.processor->endRun();
  Outcome o;
  // The clock is read before the report is fetched, so the report and the making of the notes stay
  // out of the measured time.
  o.cpuSeconds = threadCpuSeconds() - before;
  o.bpm = notifier.result;
  o.note = notifier.note;
  pulsewright::tempo_api::TempoReport report;
  // The report is kept on a return value of exactly 1; with another value the filled-in struct is
  // dropped.
  if (module.getReport != nullptr && module.getReport(module.processor, &report) == 1) {
    o.report = report;
    if (report.flags & pulsewright::tempo_api::kTempoNeedsCheck) o.note += " check";
    if (report.flags & pulsewright::tempo_api::kTempoUnsteady) {
      // Gives, for instance, " unsteady 124-134" after whatever note the callbacks left.
      o.note += " unsteady " + fixed(report.lowBpm, 0) + "-" + fixed(report.highBpm, 0);
    }
  }
  if (notifier.finals != 1)
    o.note += " (" + std::to_string(notifier.finals) + " final notifications)";
  // The notifier is a local object, so the processor must let go of its address before this
  // function returns.
  module.processor->setNotifier(nullptr);
  return o;
}

// --- Peers
// ------------------------------------------------------------------------------------------

Outcome fromChild(const ChildResult& child, std::optional<double> bpm) {
  // Turns a peer's parsed number into an Outcome. Zero and below count as no answer: the Queen
  // Mary driver prints "bpm 0" when it finds too few beats, and that must not be scored as a
  // reading.
  Outcome o;
  o.cpuSeconds = child.cpuSeconds;
  if (bpm && *bpm > 0.0) o.bpm = bpm;
  if (!o.bpm) o.note = "no answer";
  return o;
}

// A manifest that cannot be opened gives an empty list, which main reports as having no entries.
// The first line is dropped as the heading without being looked at.
std::vector<Entry> readManifest(const fs::path& corpus) {
  std::ifstream in(corpus / "MANIFEST.tsv");
  std::vector<Entry> entries;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    // Rows with fewer than four fields, blank lines among them, are passed over; further columns
    // are ignored.
    if (fields.size() < 4) continue;
    Entry e;
    e.file = fields[0];
    // strtod gives 0 for text that is not a number, so a bad value does not stop the run.
    e.truth = std::strtod(fields[1].c_str(), nullptr);
    e.group = fields[2];
    e.duration = std::strtod(fields[3].c_str(), nullptr);
    entries.push_back(e);
  }
  return entries;
}

std::string cell(const Outcome& o, double truth) {
  if (!o.bpm) return "-";
  std::string mark = accuracy1(o, truth) ? "" : accuracy2(o, truth) ? " (2)" : " (x)";
  return fixed(*o.bpm, 1) + mark;
}

void printSummary(const std::vector<Entry>& entries, const std::vector<Detector>& detectors,
                  bool headline) {
  const EntryFilter include = headline ? EntryFilter(inHeadline) : EntryFilter(anyEntry);
  // Taken from the first detector just for the number of files, which depends on the filter and
  // not on the detector.
  const Score first = score(entries, detectors.front().outcomes, include);
  std::cout << "\n### " << (headline ? "Headline set (without gtzan-extra)" : "All files") << ": "
            << first.files << " files\n\n";
  std::cout
      << "| detector | Accuracy1 | Accuracy2 | answered | mean abs error on Accuracy1 hits (BPM) | "
         "CPU s | audio-s per CPU-s |\n|---|---|---|---|---|---|---|\n";
  // Percentages are over all files in the set, answered or not, while the mean error is over the
  // Accuracy1 hits. The last column is a speed: 600 s of audio in 0.5 s of CPU time gives 1200.
  for (const Detector& d : detectors) {
    Score s = score(entries, d.outcomes, include);
    std::cout << "| " << d.name << " | " << fixed(100.0 * s.hits1 / s.files, 1) << " % (" << s.hits1
              << ") | " << fixed(100.0 * s.hits2 / s.files, 1) << " % (" << s.hits2 << ") | "
              << s.answered << " | " << (s.hits1 > 0 ? fixed(s.absError1 / s.hits1, 2) : "-")
              << " | " << fixed(s.cpuSeconds, 3) << " | "
              << (s.cpuSeconds > 0 ? fixed(s.audioSeconds / s.cpuSeconds, 0) : "-") << " |\n";
  }
}

// How well "check this tempo" picks out the wrong readings, and how many tracks are called
// unsteady (the corpus pieces keep one tempo, so every one is a false flag).
void printTrust(const std::vector<Entry>& entries, const Detector& module) {
  // The booleans below are added as 0 or 1, so each counter is the number of files for which its
  // condition held.
  int files = 0, flagged = 0, misses = 0, missesFlagged = 0, hitsFlagged = 0, unsteady = 0,
      reports = 0, octaveMisses = 0, octaveFlagged = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Outcome& o = module.outcomes[i];
    ++files;
    // A file without an answer is a miss here too.
    const bool miss = !accuracy1(o, entries[i].truth);
    // Without a report the file counts as not flagged, so a module that offers no reports shows 0
    // here, and the printed number of reports tells the two cases apart.
    const bool flag = o.report && (o.report->flags & pulsewright::tempo_api::kTempoNeedsCheck);
    reports += o.report ? 1 : 0;
    flagged += flag;
    misses += miss;
    missesFlagged += miss && flag;
    // Right at another octave or metre: the errors a listener fixes with x2, /2, x3/2 or x2/3.
    const bool octave = miss && accuracy2(o, entries[i].truth);
    octaveMisses += octave;
    octaveFlagged += octave && flag;
    hitsFlagged += !miss && flag;
    unsteady += o.report && (o.report->flags & pulsewright::tempo_api::kTempoUnsteady);
  }
  // Misses flagged is a share of the misses, while flagged is a share of all files: 14 flagged of
  // 20 misses gives 70.0 %. The max with 1 keeps an empty base from dividing by zero and prints
  // 0.0 %.
  std::cout
      << "\n### Confidence and steadiness (pulsewright, all " << files << " files; " << reports
      << " reports)\n\n| flagged \"check this tempo\" | Accuracy1 misses | misses flagged | hits flagged | "
         "called unsteady (false flags) |\n|---|---|---|---|---|\n| "
      << flagged << " (" << fixed(100.0 * flagged / std::max(1, files), 1) << " %) | " << misses
      << " | " << missesFlagged << " (" << fixed(100.0 * missesFlagged / std::max(1, misses), 1)
      << " %) | " << hitsFlagged << " | " << unsteady << " ("
      << fixed(100.0 * unsteady / std::max(1, files), 1) << " %) |\n";
  std::cout << "\nOctave errors (right only at another octave): " << octaveMisses << ", flagged "
            << octaveFlagged << " (" << fixed(100.0 * octaveFlagged / std::max(1, octaveMisses), 1)
            << " %). The corpus files carry no tempo tag, so the tag's second opinion adds none "
               "here.\n";
}

// Accuracy per corpus group: a change to the method is judged on groups it was not developed on, so
// a gain in one group bought with a loss in another shows here.
void printGroups(const std::vector<Entry>& entries, const std::vector<Detector>& detectors) {
  // Groups are listed in the order in which the manifest first names them.
  std::vector<std::string> groups;
  for (const Entry& e : entries) {
    if (std::find(groups.begin(), groups.end(), e.group) == groups.end()) groups.push_back(e.group);
  }
  std::cout << "\n### By group: Accuracy1 / Accuracy2 (files)\n\n| group | files |";
  for (const Detector& d : detectors) std::cout << " " << d.name << " |";
  std::cout << "\n|---|---|";
  for (std::size_t i = 0; i < detectors.size(); ++i) std::cout << "---|";
  std::cout << "\n";
  for (const std::string& group : groups) {
    // Holds a reference to the loop's group, so the filter must not outlive this pass of the loop.
    const EntryFilter inGroup = [&group](const Entry& e) { return e.group == group; };
    std::cout << "| " << group << " | " << score(entries, detectors.front().outcomes, inGroup).files
              << " |";
    for (const Detector& d : detectors) {
      const Score s = score(entries, d.outcomes, inGroup);
      std::cout << " " << s.hits1 << " / " << s.hits2 << " |";
    }
    std::cout << "\n";
  }
}

// --- Long files ------------------------------------------------------------------------------------

// In a process of its own (so that its peak memory is its own): loads the module, measures one
// file and prints "bpm X" or what happened instead.
int measureOne(const fs::path& modulePath, const fs::path& wav) {
  // getReport stays null here, so the run makes no report and its note carries no flags.
  Module module;
  module.handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.handle == nullptr) return 1;
  auto create = reinterpret_cast<pulsewright::tempo_api::CreateAudioProcessorFn>(
      dlsym(module.handle, pulsewright::tempo_api::kCreateAudioProcessorSymbol));
  module.destroy = reinterpret_cast<pulsewright::tempo_api::DestroyAudioProcessorFn>(
      dlsym(module.handle, pulsewright::tempo_api::kDestroyAudioProcessorSymbol));
  // The order of the tests matters: create is called once both symbols are known to be there, so a
  // processor is not made without the means to destroy it.
  if (create == nullptr || module.destroy == nullptr || (module.processor = create()) == nullptr)
    return 1;
  Entry entry;
  entry.wav = wav;
  const Outcome o = runModule(module, entry);
  // measureLongFiles looks for the "bpm " prefix in this output; without it, the text is shown as
  // it stands in the tempo column.
  if (o.bpm) std::cout << "bpm " << fixed(*o.bpm, 2) << "\n";
  else std::cout << o.note << "\n";
  return 0;
}

// Peak resident memory and CPU time of one measurement of generated work files of 4 to 180
// minutes, each in a fresh process: the memory must not grow with the length, the time no more
// than in proportion.
void measureLongFiles(const fs::path& cache, const fs::path& modulePath) {
  static constexpr double kMinutes[] = {4.0, 30.0, 60.0, 180.0};
  std::cout
      << "\n### Long files: one measurement per process (groove at "
      << fixed(pulsewright::bench::kLongAudioBpm, 0)
      << " BPM)\n\n| minutes | work file MB | tempo | peak RSS MB | CPU s | CPU s per audio hour |\n"
         "|---|---|---|---|---|---|\n";
  fs::create_directories(cache / "long");
  for (double minutes : kMinutes) {
    const fs::path wav = cache / "long" / ("groove-" + fixed(minutes, 0) + "min.wav");
    // A work file left by an earlier run is used again, so the cost of making the longest ones is
    // paid once per cache folder.
    if (!pulsewright::bench::writeLongAudio(wav, minutes)) {
      std::cout << "| " << fixed(minutes, 0) << " | cannot write " << wav.string()
                << " | | | | |\n";
      continue;
    }
    // Starts this same program again through Linux's link to the running executable, with the
    // option that makes main measure one file and leave. Peak memory is a high-water mark of a
    // whole process, so measuring in this one would mix the files' figures.
    const ChildResult c = runChild({fs::read_symlink("/proc/self/exe").string(), "--module",
                                    modulePath.string(), "--measure-one", wav.string()});
    const std::optional<double> bpm = numberAfter(c.output, "bpm ");
    // The last column scales the time to an hour of audio: 2 s for a 30-minute file gives 4.00.
    // Equal values down the column mean that the time grows in proportion to the length.
    std::cout << "| " << fixed(minutes, 0) << " | "
              << fixed(static_cast<double>(fs::file_size(wav)) / 1048576.0, 0) << " | "
              << (bpm ? fixed(*bpm, 1) : c.output) << " | " << fixed(c.peakRssMb, 1) << " | "
              << fixed(c.cpuSeconds, 2) << " | " << fixed(c.cpuSeconds * 60.0 / minutes, 2)
              << " |\n";
  }
}

// --- Fixed cost of a run
// -----------------------------------------------------------------------------

// CPU time of the program's console page running one command that does nothing (setFocus) on a new
// data folder: loading, library creation, identity and shut-down, what every command-line run
// pays before its work. The median of several runs, and the same for --version (loading alone).
// Runs argv with its output discarded and gives its CPU time. posix_spawn starts the child without
// copying this process's pages, so the child's time is the program's own.
double spawnedCpuSeconds(const std::vector<std::string>& argv) {
  // The first element must be a path to the program, since posix_spawn, unlike posix_spawnp, does
  // not search PATH.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno. A failed start gives 0.0, which
  // then enters the median like a measured time.
  if (failed != 0) return 0.0;
  rusage usage{};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Each round uses a data folder of its own, removed before and after, so a leftover from an
// earlier benchmark cannot turn the first run into a repeat.
void measureStartup(const fs::path& program, const fs::path& cache) {
  constexpr int kRuns = 7;
  // Takes the vector by value, so sorting leaves the caller's order alone. With 7 values, index 3
  // is the true middle; an even count would give the upper of the two middle values.
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::vector<double> console, again, version;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path home = cache / ("startup-" + std::to_string(run));
    fs::remove_all(home);
    const std::vector<std::string> invoke = {program.string(), "invoke",
                                             "--data-dir",     (home / "data").string(),
                                             "--config-dir",   (home / "config").string(),
                                             "setFocus"};
    // The order of these two calls is the point of the measurement: the first one finds no data
    // folder, the second finds the one the first left.
    console.push_back(spawnedCpuSeconds(invoke));
    again.push_back(spawnedCpuSeconds(invoke));
    version.push_back(spawnedCpuSeconds({program.string(), "--version"}));
    fs::remove_all(home);
  }
  std::cout << "\n### Fixed cost of a run (median of " << kRuns
            << ")\n\n| run | CPU s |\n|---|---|\n"
            << "| `pulsewright invoke setFocus` on a new data folder | "
            << fixed(median(console), 3) << " |\n"
            << "| the same again (the data folder exists) | " << fixed(median(again), 3) << " |\n"
            << "| `pulsewright --version` | " << fixed(median(version), 3) << " |\n";
}

// --- Click drift ---------------------------------------------------------------------------------

// A drum beat (a decaying low kick and a short noise tick on every beat) whose tempo at time t is
// bpmAt(t), as a work file; the true beat times go to `beats`.
bool writeDrumWork(const fs::path& path, double seconds, const std::function<double(double)>& bpmAt,
                   std::vector<double>& beats) {
  // Builds the whole signal in memory, mixing one drum hit in at each beat, then writes it as a
  // mono 16-bit WAV. The beats are noted as the samples are laid down, so they are the truth by
  // construction.
  const int rate = pulsewright::tempo_api::kWorkSampleRate;
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<float> x(n, 0.0f);
  // A fixed seed makes the noise repeat from run to run, so differences in the click table come
  // from the module and not from the audio.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  // phase counts the beats passed so far and next is the number of the beat due, so the first hit
  // falls at time 0. At a steady 128 BPM, phase grows by 2.133 a second and a hit comes every
  // 0.469 s.
  double phase = 0.0;
  std::size_t next = 0;
  beats.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    if (phase >= static_cast<double>(next)) {
      beats.push_back(t);
      ++next;
      // A hit lasts a quarter of a second and is cut at the end of the file. It is added to what
      // is there, so hits closer together than that overlap instead of replacing each other.
      for (std::size_t k = 0; k < static_cast<std::size_t>(0.25 * rate) && i + k < n; ++k) {
        const double u = static_cast<double>(k) / rate;
        // The kick is a 55 Hz sine that fades with a time constant of 60 ms, and is down to about
        // 1.5 % when the hit is cut off; the noise fades in 10 ms and marks the start sharply.
        x[i + k] += static_cast<float>(0.6 * std::sin(2 * M_PI * 55 * u) * std::exp(-u / 0.06) +
                                       0.2 * noise(random) * std::exp(-u / 0.01));
      }
    }
    // Adds up the tempo sample by sample. Multiplying the time by the current tempo would make the
    // beat count jump, even backwards, whenever the tempo changes.
    phase += bpmAt(t) / 60.0 / rate;
  }
  std::ofstream out(path, std::ios::binary);
  // Writes the low byte first, the byte order of RIFF files, whatever the order of the machine.
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((v >> (8 * b)) & 0xff));
  };
  out << "RIFF";
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus two bytes
  // per sample.
  put(static_cast<std::uint32_t>(36 + 2 * n), 4);
  out << "WAVEfmt ";
  // The format block: 16 bytes long, PCM, one channel, the sample rate, the bytes per second, 2
  // bytes per frame and 16 bits per sample. These match the 16-bit samples written below and must
  // change with them.
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(static_cast<std::uint32_t>(rate), 4);
  put(static_cast<std::uint32_t>(2 * rate), 4);
  put(2, 2);
  put(16, 2);
  out << "data";
  put(static_cast<std::uint32_t>(2 * n), 4);
  for (float v : x) {
    // The clamp comes before the scaling, because overlapping hits can go beyond 1 and would not
    // fit into 16 bits.
    const auto s16 = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
    put(static_cast<std::uint16_t>(s16), 2);
  }
  return static_cast<bool>(out);
}

// Where the page's click falls against the true beats, after one and after three minutes: the
// mean and largest distance from each true beat in [at - 5 s, at + 5 s] to the nearest click.
void measureClickDrift(Module& module, const fs::path& cache) {
  // name is both the label in the table and, by its first twelve characters, the file name, so a
  // new track should differ from the others within those.
  struct Track {
    const char* name;
    std::function<double(double)> bpmAt;
  };
  const Track tracks[] = {
      {"steady 128 BPM", [](double) { return 128.0; }},
      {"steady 127.96 BPM", [](double) { return 127.96; }},
      {"unsteady 124-134 BPM (a slow swell, period 50 s)",
       [](double t) { return 129.0 + 5.0 * std::sin(2 * M_PI * t / 50.0); }},
  };
  std::cout
      << "\n### Click drift against the true beats (ms: mean / largest)\n\n"
         "| file | tempo read | kind | after 1 min | after 3 min | rounded tempo after 3 min |\n"
         "|---|---|---|---|---|---|\n";
  fs::create_directories(cache / "clicks");
  for (const Track& track : tracks) {
    std::vector<double> truth;
    const fs::path wav = cache / "clicks" / (std::string(track.name).substr(0, 12) + ".wav");
    if (!writeDrumWork(wav, 200.0, track.bpmAt, truth)) continue;
    // runModule needs no more than the path; the truth here is the list of beat times, not a
    // single tempo.
    Entry entry;
    entry.wav = wav;
    const Outcome o = runModule(module, entry);
    // The comparison needs the first beat and the period from the report, so a tempo alone is not
    // enough for a row of figures.
    if (!o.bpm || !o.report) {
      std::cout << "| " << track.name << " | none | | | | |\n";
      continue;
    }
    const auto& r = *o.report;
    std::vector<double> clicks;
    const bool unsteady = (r.flags & pulsewright::tempo_api::kTempoUnsteady) != 0;
    std::vector<double> rounded;
    // An unsteady track is clicked at its listed beat times. Otherwise, or when the list is
    // missing, the clicks form an even grid from the first beat to the end of the 200 s file. With
    // neither, clicks stays empty and its drift shows as a dash.
    if (unsteady && r.beats != nullptr) {
      clicks.assign(r.beats, r.beats + r.beatCount);
    } else if (r.beatPeriod > 0) {
      for (double t = r.firstBeat; t < 200.0; t += r.beatPeriod) clicks.push_back(t);
    }
    // A second grid spaced by the reported BPM instead of the report's period, to show how a small
    // tempo error adds up: 128 in place of 127.96 is 0.04 beats a minute, so after three minutes
    // 0.12 of a beat, about 56 ms.
    for (double t = r.firstBeat; t < 200.0; t += 60.0 / *o.bpm) rounded.push_back(t);
    const auto drift = [&truth](const std::vector<double>& c, double at) {
      double sum = 0.0, worst = 0.0;
      int count = 0;
      for (double t : truth) {
        if (t < at - 5 || t > at + 5 || c.empty()) continue;
        // Needs the clicks in ascending order. The nearest click is either the first one not
        // before the beat or the one just ahead of that, so two comparisons are enough.
        const auto near = std::lower_bound(c.begin(), c.end(), t);
        // A starting value larger than any distance here; since the list is not empty, at least
        // one of the two neighbours replaces it.
        double d = 1e9;
        if (near != c.end()) d = std::min(d, std::abs(*near - t));
        if (near != c.begin()) d = std::min(d, std::abs(*(near - 1) - t));
        sum += d;
        worst = std::max(worst, d);
        ++count;
      }
      // Distances are in seconds and printed in milliseconds. A window without a beat, or an empty
      // click list, gives a dash.
      return count ? fixed(1000 * sum / count, 1) + " / " + fixed(1000 * worst, 1)
                   : std::string("-");
    };
    std::cout << "| " << track.name << " | " << fixed(*o.bpm, 1) << " | "
              << (unsteady ? "beat times" : "first beat + period") << " | " << drift(clicks, 60)
              << " | " << drift(clicks, 180) << " | " << drift(rounded, 180) << " |\n";
  }
}

// Decodes each entry once into the cache, at the work file's format (and raw floats for
// bpm-tools when the peers run); false when a file cannot be decoded.
bool decodeIntoCache(std::vector<Entry>& entries, const fs::path& corpus, const fs::path& cache,
                     bool peers) {
  // The format is part of the folder name, as in 22050hz-1ch-16bit, so a change of the work-file
  // format leads to fresh decoding instead of reuse of files in the old one.
  const std::string format = std::to_string(pulsewright::tempo_api::kWorkSampleRate) + "hz-" +
                             std::to_string(pulsewright::tempo_api::kWorkChannels) + "ch-" +
                             std::to_string(pulsewright::tempo_api::kWorkBitsPerSample) + "bit";
  fs::create_directories(cache / format);
  fs::create_directories(cache / "raw44k");
  for (Entry& e : entries) {
    fs::path source = corpus / "audio" / e.file;
    e.wav = cache / format / (e.file + ".wav");
    // Being there is the whole test: an MP3 replaced under the same name keeps its old decoded
    // copy until the cache is deleted.
    if (!fs::exists(e.wav)) {
      // ffmpeg writes to a name of its own and the rename follows success, so an interrupted
      // decode is not taken for a finished file next time. The ending .part says nothing about the
      // format, hence the explicit -f in the command.
      fs::path partial = e.wav.string() + ".part";
      std::string command = "ffmpeg -nostdin -v error -y -i " + quote(source) + " -ac " +
                            std::to_string(pulsewright::tempo_api::kWorkChannels) + " -ar " +
                            std::to_string(pulsewright::tempo_api::kWorkSampleRate) +
                            " -c:a pcm_s" +
                            std::to_string(pulsewright::tempo_api::kWorkBitsPerSample) +
                            "le -f wav " + quote(partial);
      if (!run(command)) {
        std::cerr << "cannot decode " << source << "\n";
        return false;
      }
      fs::rename(partial, e.wav);
    }
    e.raw = cache / "raw44k" / (e.file + ".f32");
    if (peers && !fs::exists(e.raw)) {
      fs::path partial = e.raw.string() + ".part";
      if (!run("ffmpeg -nostdin -v error -y -i " + quote(source) + " -ac 1 -ar 44100 -f f32le " +
               quote(partial))) {
        std::cerr << "cannot decode " << source << "\n";
        return false;
      }
      fs::rename(partial, e.raw);
    }
  }
  return true;
}

int usage() {
  std::cerr
      << "usage: pulsewright-tempo-bench [--corpus DIR] [--cache DIR] [--module FILE] [--peers]\n"
         "                              [--qm-driver FILE] [--only TEXT] [--quiet] [--long] [--startup]\n"
         "                              [--clicks]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = "/work/shared/tempo-corpus";
  fs::path cache = fs::temp_directory_path() / "pulsewright-tempo-bench";
  // The module and the Queen Mary driver default to paths fixed when the benchmark is built;
  // --module and --qm-driver replace them.
  fs::path modulePath = PULSEWRIGHT_TEMPO_MODULE;
  fs::path qmDriver = PULSEWRIGHT_QM_DRIVER;
  bool peers = false;
  bool quiet = false;
  bool longFiles = false;
  bool startup = false;
  bool clicks = false;
  // Set by --measure-one, which measureLongFiles passes to its child processes and which the usage
  // text does not list.
  fs::path measureOnly;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so a value is not read as an option afterwards.
    // An option at the end of the line gets an empty string.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--corpus") corpus = value();
    else if (a == "--cache") cache = value();
    else if (a == "--module") modulePath = value();
    else if (a == "--qm-driver") qmDriver = value();
    else if (a == "--peers") peers = true;
    else if (a == "--only") only = value();
    else if (a == "--quiet") quiet = true;
    else if (a == "--long") longFiles = true;
    else if (a == "--startup") startup = true;
    else if (a == "--clicks") clicks = true;
    else if (a == "--measure-one") measureOnly = value();
    else return usage();
  }
  // Comes before the corpus is read: the child needs no manifest, and its peak memory should be
  // that of the one measurement.
  if (!measureOnly.empty()) return measureOne(modulePath, measureOnly);

  std::vector<Entry> entries = readManifest(corpus);
  if (!only.empty()) {
    std::erase_if(entries, [&](const Entry& e) { return e.file.find(only) == std::string::npos; });
  }
  if (entries.empty()) {
    std::cerr << "no entries in " << (corpus / "MANIFEST.tsv") << "\n";
    return 1;
  }

  // All decoding is done before a detector starts, which keeps ffmpeg's work out of the measured
  // times.
  if (!decodeIntoCache(entries, corpus, cache, peers)) return 1;

  // Declared before detectors, whose first function refers to it, and so destroyed after them.
  Module module;
  module.handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.handle == nullptr) {
    std::cerr << "cannot load " << modulePath << ": " << dlerror() << "\n";
    return 1;
  }
  auto create = reinterpret_cast<pulsewright::tempo_api::CreateAudioProcessorFn>(
      dlsym(module.handle, pulsewright::tempo_api::kCreateAudioProcessorSymbol));
  module.destroy = reinterpret_cast<pulsewright::tempo_api::DestroyAudioProcessorFn>(
      dlsym(module.handle, pulsewright::tempo_api::kDestroyAudioProcessorSymbol));
  // Not part of the check below: a module without this symbol still runs, just without reports.
  module.getReport = reinterpret_cast<pulsewright::tempo_api::GetTempoReportFn>(
      dlsym(module.handle, pulsewright::tempo_api::kGetTempoReportSymbol));
  if (create == nullptr || module.destroy == nullptr || (module.processor = create()) == nullptr) {
    std::cerr << "the module " << modulePath << " lacks its entry points\n";
    return 1;
  }

  std::vector<Detector> detectors;
  // Must stay first: the CPU and note columns, the confidence table and the longest-file line read
  // the project's own results from detectors.front().
  detectors.push_back({"pulsewright", [&](const Entry& e) { return runModule(module, e); }, {}});
  if (peers) {
    if (fs::exists(qmDriver)) {
      detectors.push_back({"Queen Mary (libqm-dsp)",
                           [&](const Entry& e) {
                             ChildResult c = runChild({qmDriver.string(), e.wav.string()});
                             return fromChild(c, numberAfter(c.output, "bpm "));
                           },
                           {}});
    } else {
      std::cerr << "note: no Queen Mary driver at " << qmDriver
                << " (libqm-dsp-dev missing at build?)\n";
    }
    // These peers are started by name through PATH. One that is not installed prints nothing, so
    // its column shows a dash for each file and the run goes on.
    detectors.push_back(
        {"aubio tempo",
         [](const Entry& e) {
           // At 22050 Hz, aubio's own 44.1 kHz defaults halved: the same time
           // resolution (23 ms window, 11.6 ms hop).
           ChildResult c = runChild({"aubio", "tempo", "-B", "512", "-H", "256", e.wav.string()});
           return fromChild(c, numberBefore(c.output, " bpm"));
         },
         {}});
    // This tool gets the raw floats on stdin, which is why decodeIntoCache makes a second decoded
    // file for the peers.
    detectors.push_back({"bpm-tools",
                         [](const Entry& e) {
                           // The tool's default tempo range (84..146), as it is packaged.
                           ChildResult c = runChild({"bpm"}, e.raw.string());
                           return fromChild(c, firstNumber(c.output));
                         },
                         {}});
    detectors.push_back({"soundstretch -bpm",
                         [](const Entry& e) {
                           ChildResult c = runChild({"soundstretch", e.wav.string(), "-bpm"});
                           return fromChild(c, numberAfter(c.output, "Detected BPM rate "));
                         },
                         {}});
  }

  if (!quiet) {
    std::cout << "| file | group | truth |";
    for (const Detector& d : detectors) std::cout << " " << d.name << " |";
    std::cout << " pulsewright CPU ms | note |\n|---|---|---|";
    for (std::size_t i = 0; i < detectors.size(); ++i) std::cout << "---|";
    std::cout << "---|---|\n";
  }
  // Each detector over the whole corpus in turn, so that none runs with another's data in the caches.
  for (Detector& d : detectors) {
    // Appending in the order of the entries is what makes outcomes[i] match entries[i] in all the
    // tables.
    for (const Entry& e : entries) d.outcomes.push_back(d.run(e));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!quiet) {
      std::cout << "| " << e.file << " | " << e.group << " | " << fixed(e.truth, 2) << " |";
      for (const Detector& d : detectors) std::cout << " " << cell(d.outcomes[i], e.truth) << " |";
      std::cout << " " << fixed(detectors.front().outcomes[i].cpuSeconds * 1000.0, 1) << " | "
                << detectors.front().outcomes[i].note << " |\n";
    }
  }
  if (!quiet) std::cout << "\n(x): wrong; (2): right only at another octave (Accuracy2)\n";
  printSummary(entries, detectors, true);
  printSummary(entries, detectors, false);
  printGroups(entries, detectors);
  printTrust(entries, detectors.front());

  // The longest file on its own: the cost of measuring a whole track.
  const auto longest =
      std::max_element(entries.begin(), entries.end(),
                       [](const Entry& a, const Entry& b) { return a.duration < b.duration; });
  // The position of the longest entry picks its outcome from the first detector. The list is known
  // to hold an entry by now, so the iterator points at a real one.
  const Outcome& longOutcome =
      detectors.front().outcomes[static_cast<std::size_t>(longest - entries.begin())];
  std::cout << "\nLongest file: " << longest->file << " (" << fixed(longest->duration, 1)
            << " s): pulsewright analysis " << fixed(longOutcome.cpuSeconds * 1000.0, 1)
            << " ms CPU\n";
  // Runs on the processor already loaded, after the corpus results have been printed, so it cannot
  // affect them. The long files load the module anew in child processes, and the start-up test
  // runs the program itself.
  if (clicks) measureClickDrift(module, cache);
  if (longFiles) measureLongFiles(cache, modulePath);
  if (startup) measureStartup(PULSEWRIGHT_PROGRAM, cache);
  return 0;
}
