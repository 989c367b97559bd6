// Work files: nothing is left when writing one fails, and what a killed run left in the data
// folder is removed at the next start (only the program's own files, of runs that have ended).

#include "scan/work_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "scan/wav_writer.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::endedProcessId;
using test::namesIn;
using test::TempDir;

// Files may grow to `bytes` only while this lives (a disk that is full), without the signal
// that would end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Ignoring the signal must come before the limit is lowered: its default action would end the
    // test process at the first write past the limit, while ignored it lets that write fail with
    // an error.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again, so
    // lowering that too would keep the destructor from undoing the change.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit is lifted before the old signal handling returns, so a write cut short can never
  // meet the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousHandler_;
};

TEST(WorkFileTest, AWriterThatCannotWriteItsHeaderLeavesNoFile) {
  TempDir dir;
  const std::string work = (dir / "oldrate.dat").string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Ten bytes are fewer than a WAV header takes, so the constructor itself has to fail. The
    // limit is lifted at the end of each round, before the folder is checked.
    FileSizeLimit full(10);
    EXPECT_THROW(WavWriter(work, 22050, 1), std::runtime_error);
  }
  // front() is evaluated only when the check fails, and then the folder holds at least one name.
  EXPECT_TRUE(fs::is_empty(dir.path())) << namesIn(dir.path()).front();
}

TEST(WorkFileTest, AWriterThatCannotFinishLeavesNoFile) {
  TempDir dir;
  const std::string work = (dir / "oldrate.dat").string();
  {
    WavWriter writer(work, 22050, 1);
    std::int16_t* room = writer.reserve(200000);
    std::fill(room, room + 200000, std::int16_t{7});
    writer.commit(200000);
    // The limit starts after the samples are committed, so finish() is the call that must fail:
    // 200000 mono samples of 16 bits are 400000 bytes against 1000 allowed. Declared after the
    // writer, it is destroyed first, and the writer's destructor runs without it.
    FileSizeLimit full(1000);
    EXPECT_THROW(writer.finish(), std::runtime_error);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WorkFileTest, OnlyTheWorkFilesOfRunsThatEndedAreStale) {
  const std::string ended = std::to_string(endedProcessId());
  // The parent stands for a live process other than this one.
  const std::string running = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool holdsDataFolder;
    bool stale;
  };
  // The id of an ended process makes a name stale with or without the folder. oldrate.dat.aB3dE9
  // carries no id, so there the flag decides. The shape must fit exactly: a suffix of four
  // characters, a measure name without its counter or text in front keeps the file.
  const Case cases[] = {
      {"oldrate-measure-" + ended + "-0.dat", false, true},
      {"oldrate-measure-" + ended + "-12.dat.aB3dE9", false, true},
      {"oldrate-console-" + ended + ".dat", false, true},
      {"oldrate-console-" + ended + ".dat.Zz0Zz0", true, true},
      {"oldrate-measure-" + self + "-0.dat", false, true},  // this process has not begun decoding
      {"oldrate-measure-" + running + "-0.dat", true, false},
      {"oldrate-console-" + running + ".dat.aB3dE9", true, false},
      {"oldrate.dat.aB3dE9", true, true},
      {"oldrate.dat.aB3dE9", false, false},
      {"oldrate.dat", true, false},
      {"bpm.db", true, false},
      {"bpm.db-journal", true, false},
      {"oldrate-measure-" + ended + "-0.dat.aB3d", true, false},
      {"oldrate-measure-" + ended + ".dat", true, false},
      {"oldrate-measure-x-0.dat", true, false},
      {"my-oldrate.dat.aB3dE9", true, false},
      {"0f4c6a1e-1111-2222-3333-444455556666.txt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.holdsDataFolder ? " (holding the folder)" : ""));
    EXPECT_EQ(isStaleWorkFileName(c.name, c.holdsDataFolder), c.stale);
  }
}

TEST(WorkFileTest, StartRemovesWhatKilledRunsLeftAndNothingElse) {
  TempDir dir;
  const std::string ended = std::to_string(endedProcessId());
  const std::string running = std::to_string(::getppid());
  const std::vector<std::string> stale = {
      "oldrate-measure-" + ended + "-0.dat", "oldrate-measure-" + ended + "-3.dat.aB3dE9",
      "oldrate-console-" + ended + ".dat", "oldrate.dat.Qw3rTy"};
  std::vector<std::string> kept = {"oldrate.dat", "bpm.db", "oldrate-measure-" + running + "-0.dat",
                                   "notes.txt"};
  for (const auto& name : stale) test::writeFile(dir / name, "left");
  for (const auto& name : kept) test::writeFile(dir / name, "kept");
  // A folder and a symbolic link get stale names too, and both must survive: a matching name alone
  // is not enough for removal.
  fs::create_directories(dir / ("oldrate-console-" + ended + ".dat.aB3dE9"));
  fs::create_symlink(dir / "notes.txt", dir / ("oldrate-measure-" + ended + "-1.dat"));
  kept.push_back("oldrate-console-" + ended + ".dat.aB3dE9");
  kept.push_back("oldrate-measure-" + ended + "-1.dat");
  std::sort(kept.begin(), kept.end());

  EXPECT_EQ(removeStaleWorkFiles(dir.str(), true), stale.size());
  EXPECT_EQ(namesIn(dir.path()), kept);
  EXPECT_EQ(test::readFile(dir / "notes.txt"), "kept");
  // A folder that does not exist counts as zero removals and does not throw.
  EXPECT_EQ(removeStaleWorkFiles((dir / "missing").string(), true), 0u);
}

}  // namespace
}  // namespace pulsewright::scan
