#pragma once
// Shared pieces of the scan tests: audio made at test time, and a host with the scanning
// subsystem installed on a library in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "library/track_library.h"
#include "scan/scan_commands.h"
#include "scan/tempo_module.h"
#include "tests/support/host_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::test {

using Metadata = std::vector<std::pair<std::string, std::string>>;

// Readable failure messages for page calls.
inline void PrintTo(const PageCall& call, std::ostream* out) {
  *out << call.function << "(\"" << call.text << "\")";
}

// Renders a drum pattern at `bpm` (kick on every beat, snare on 2 and 4, hi-hat on every eighth)
// of `seconds` and encodes it with the ffmpeg arguments in `codec` ("-c:a libmp3lame -b:a 128k"
// or "-c:a wmav2"), with the metadata given. Fails the calling test when ffmpeg fails.
void makeDrumTrack(const std::filesystem::path& file, double bpm, double seconds,
                   const std::string& codec, const Metadata& metadata = {});
inline void makeDrumMp3(const std::filesystem::path& file, double bpm, double seconds,
                        const Metadata& metadata = {}) {
  makeDrumTrack(file, bpm, seconds, "-c:a libmp3lame -b:a 128k", metadata);
}
inline void makeDrumWma(const std::filesystem::path& file, double bpm, double seconds,
                        const Metadata& metadata = {}) {
  makeDrumTrack(file, bpm, seconds, "-c:a wmav2 -b:a 96k", metadata);
}

// Random bytes (a fixed seed, so every run sees the same file).
void writeRandomBytes(const std::filesystem::path& file, std::size_t size);

// Runs tests/scan/tag_tool.py (mutagen, not TagLib) with the arguments (quoted for the shell by
// the caller) and returns what it printed; fails the calling test when it exits with an error.
std::string tagTool(const std::string& arguments);

// Tag tests start from a short MP3 and a short WMA without tags ("plain.mp3", "plain.wma"), made
// once a suite since encoding is the slow part; each case writes its tags on copies of its own.
class PlainTrackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { source_.reset(); }

  // A copy of the plain file under name in the case's folder; its path.
  std::string copyOf(const std::string& plain, const std::string& name);

  inline static std::unique_ptr<TempDir> source_;
  TempDir dir_;
};

// Plants in folder the hidden work files a killed tag edit or copy leaves (of an ended process,
// and of an earlier version long untouched) beside look-alikes that must stay (of this and of a
// running process, a recent unnamed one, the user's own); returns the names that must stay.
std::vector<std::string> plantWorkFiles(const std::filesystem::path& folder);

// The tempo module of this build tree, loaded once for the test program.
scan::TempoModule& buildTreeTempoModule();

// A host with real window thread and workers, a library file in its data folder and the scan
// subsystem installed. Destruction stops the window thread and joins the workers before the
// subsystem and the library go.
class ScanHost {
 public:
  // tags: null for the fixture's fake reader. Without a processor, tempos cannot be measured.
  explicit ScanHost(const core::TagReader* tags = nullptr, scan::TempoModule* module = nullptr);
  ScanHost(const core::TagReader* tags, scan::AudioProcessor& processor);
  ScanHost(const ScanHost&) = delete;
  ScanHost& operator=(const ScanHost&) = delete;

  HostFixture& fixture() { return fixture_; }
  core::Host& host() { return fixture_.host(); }
  library::TrackLibrary& library() { return *library_; }
  scan::ScanCommands& commands() { return *commands_; }
  std::string invoke(const std::string& command) { return fixture_.invoke(command); }
  void waitIdle() { fixture_.waitIdle(); }
  std::vector<PageCall> calls() const { return fixture_.calls(); }
  std::vector<PageCall> callsTo(const std::string& function) const {
    return fixture_.callsTo(function);
  }
  std::string workFile() { return fixture_.host().folders().workFilePath(); }

 private:
  // Opens the library and lets the host's cancelAll set the copy flag, as Quit does.
  void prepare();

  std::unique_ptr<library::TrackLibrary> library_;
  // The library's copy flag stands alone here: only the host's cancelAll sets it (no
  // cancelCopyPlaylist without the library's commands).
  std::shared_ptr<std::atomic<bool>> copyCancel_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<scan::ScanCommands> commands_;
  HostFixture fixture_;
};

}  // namespace pulsewright::test
