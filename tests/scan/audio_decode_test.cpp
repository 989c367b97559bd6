/*
 * Runs a real decode of generated drum tracks, of damaged files and of data that is no audio, and
 * compares the work file, the progress reports and the outcome with what external tools and the
 * test expect. The first half calls decodeToWorkFile directly, with a watch that records progress
 * and can ask for a stop. The second half drives the same kind of source through Mp3Decoder, whose
 * reports arrive by callback and must be awaited before they are read. The source tracks are
 * shared by a whole suite and only read; each test writes into a temporary folder of its own.
 */
#include "scan/audio_decode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/worker_registry.h"
#include "platform/log.h"
#include "scan/mp3_decoder.h"
#include "tempo_api/work_file_format.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using tempo_api::kWorkChannels;
using tempo_api::kWorkSampleRate;
using test::TempDir;

// The vector has no lock, so one watch serves one decode; the test with several workers gives each
// thread its own.
class RecordingWatch final : public DecodeWatch {
 public:
  // Stays false until a first report has been recorded, so the stop lands inside a decode that has
  // begun and not before it.
  bool stopRequested() const override { return stopAfterFirst_ && !progress_.empty(); }
  void progress(double percent) override { progress_.push_back(percent); }

  bool stopAfterFirst_ = false;
  std::vector<double> progress_;
};

// What ffprobe says about a WAV file: "codec rate channels duration".
std::string probe(const fs::path& file) {
  // The answer goes to a file beside the WAV and is removed after reading, because the caller
  // later checks that the folder holds the WAV alone.
  const fs::path out = file.string() + ".probe";
  const std::string command =
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration -of "
      "default=noprint_wrappers=1:nokey=1 " +
      test::shellQuote(file.string()) + " > " + test::shellQuote(out.string());
  if (test::runShell(command) != 0) return "ffprobe failed";
  std::string text = test::readFile(out);
  fs::remove(out);
  // ffprobe prints one value per line, so the joined text also ends in a space, as in "pcm_s16le
  // 8000 1 12.000000 ". Callers have to step over that last space.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

class DecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Encoding is slow enough to do once per suite. Mp3DecoderTest inherits this function, so
    // googletest runs it again for that suite, after the teardown of this one has dropped the
    // folder.
    audio_ = std::make_unique<TempDir>();
    test::makeDrumMp3(*audio_ / "drums.mp3", 120, 12);
    test::makeDrumWma(*audio_ / "drums.wma", 120, 12);
  }
  static void TearDownTestSuite() { audio_.reset(); }

  static std::unique_ptr<TempDir> audio_;
  TempDir out_;
};
std::unique_ptr<TempDir> DecodeTest::audio_;

TEST_F(DecodeTest, DecodesMp3AndWmaToTheWorkFormat) {
  for (const char* name : {"drums.mp3", "drums.wma"}) {
    SCOPED_TRACE(name);
    // Both sources decode to the same name, so the second pass also has to replace the first
    // pass's file.
    const fs::path wav = out_ / "oldrate.dat";
    RecordingWatch watch;
    ASSERT_EQ(decodeToWorkFile((*audio_ / name).string(), wav.string(), watch),
              DecodeOutcome::finished);

    // ffprobe reads it as 16-bit mono PCM at the work rate, as long as the source.
    const std::string facts = probe(wav);
    // The search starts at size - 2 to skip the trailing space and so finds the space before the
    // duration; what precedes it is codec, rate and channels.
    EXPECT_EQ(facts.substr(0, facts.rfind(' ', facts.size() - 2)),
              "pcm_s16le " + std::to_string(kWorkSampleRate) + " " + std::to_string(kWorkChannels));
    // stod skips the leading space and stops at the trailing one. The size check below turns this
    // back into bytes: 44 for the header plus two per mono sample, with 0.5 added because a
    // printed decimal can fall just under the whole number.
    const double seconds = std::stod(facts.substr(facts.rfind(' ', facts.size() - 2)));
    EXPECT_NEAR(seconds, 12.0, 0.1);
    // sox agrees.
    EXPECT_EQ(test::runShell("sox " + test::shellQuote(wav.string()) + " -n stat 2>/dev/null"), 0);
    // The header's data size is the rest of the file.
    EXPECT_EQ(fs::file_size(wav),
              44 + static_cast<std::uintmax_t>(seconds * kWorkSampleRate * 2 + 0.5));

    ASSERT_FALSE(watch.progress_.empty());
    EXPECT_EQ(watch.progress_.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(watch.progress_.begin(), watch.progress_.end()));
    // A last report of exactly 100 is not demanded here; the Mp3Decoder test below does demand it.
    EXPECT_LE(watch.progress_.back(), 100.0);
    EXPECT_EQ(test::namesIn(out_.path()), std::vector<std::string>{"oldrate.dat"})
        << "no temporary file left";
  }
}

TEST_F(DecodeTest, ADecodeReplacesTheWorkFileWhole) {
  const fs::path wav = out_ / "oldrate.dat";
  // The filler has no RIFF in it, so those four letters at the start can only come from the new
  // WAV.
  test::writeFile(wav, std::string(1000000, 'x'));
  RecordingWatch watch;
  ASSERT_EQ(decodeToWorkFile((*audio_ / "drums.mp3").string(), wav.string(), watch),
            DecodeOutcome::finished);
  EXPECT_EQ(test::readFile(wav).substr(0, 4), "RIFF");
}

TEST_F(DecodeTest, StopLeavesTheWorkFileAsItWas) {
  const fs::path wav = out_ / "oldrate.dat";
  test::writeFile(wav, "previous");
  RecordingWatch watch;
  watch.stopAfterFirst_ = true;
  EXPECT_EQ(decodeToWorkFile((*audio_ / "drums.mp3").string(), wav.string(), watch),
            DecodeOutcome::stopped);
  // The stop must be noticed before a second report is made.
  EXPECT_EQ(watch.progress_.size(), 1u);
  EXPECT_EQ(test::readFile(wav), "previous");
  EXPECT_EQ(test::namesIn(out_.path()), std::vector<std::string>{"oldrate.dat"});
}

TEST_F(DecodeTest, WhatCannotBeDecodedFailsWithoutProgress) {
  test::writeRandomBytes(out_ / "random.mp3", 300000);
  test::writeFile(out_ / "text.wma", "I am only text, though my name says WMA.\n");
  test::writeFile(out_ / "text.mp3", std::string(20000, 'a'));
  test::writeFile(out_ / "empty.mp3", "");
  fs::create_directories(out_ / "folder.mp3");
  // Opening a pipe that has no writer blocks, so a decoder that simply opened it would hang here
  // instead of failing.
  ASSERT_EQ(::mkfifo((out_ / "pipe.mp3").c_str(), 0600), 0);
  // A valid MP3 cut to its first bytes: a header and no whole frame.
  test::writeFile(out_ / "cut.mp3", test::readFile(*audio_ / "drums.mp3").substr(0, 300));
  // The output gets a folder of its own, since the inputs lie in out_ and the check for leftovers
  // needs an empty folder.
  const fs::path wav = out_ / "work" / "oldrate.dat";
  fs::create_directories(wav.parent_path());
  // missing.mp3 is never created: it stands for a path that does not exist.
  for (const char* name : {"random.mp3", "text.wma", "text.mp3", "empty.mp3", "folder.mp3",
                           "pipe.mp3", "missing.mp3", "cut.mp3"}) {
    SCOPED_TRACE(name);
    RecordingWatch watch;
    EXPECT_EQ(decodeToWorkFile((out_ / name).string(), wav.string(), watch), DecodeOutcome::failed);
    // Not even the opening 0 may be reported, so a source has to prove decodable before the first
    // report.
    EXPECT_TRUE(watch.progress_.empty());
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_TRUE(fs::is_empty(wav.parent_path())) << "no temporary file left";
  }
}

// The ten-byte ID3v2 header's size field: four bytes of seven bits.
std::string withTagSizeOverstated(const std::string& track, std::size_t extra) {
  std::size_t size = 0;
  // Highest byte first: 0 0 2 1 gives 2 * 128 + 1 = 257. The track must hold at least the ten
  // header bytes.
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(track[i]) & 0x7f);
  size += extra;
  std::string changed = track;
  // Written back from the lowest byte, so carries work out by themselves: 257 + 100 = 357 becomes
  // 0 0 2 101. Bits beyond the field's 28 would be dropped.
  for (int i = 9; i >= 6; --i, size >>= 7) changed[i] = static_cast<char>(size & 0x7f);
  return changed;
}

// A tag whose size field says more than it holds ends inside the audio. FFmpeg plays such a file
// (it finds the next frame); only what is not audio behind the tag is refused.
TEST_F(DecodeTest, ATagThatOverstatesItsSizeStillDecodesButNotAudioBehindATagFails) {
  const fs::path tagged = out_ / "tagged.mp3";
  test::makeDrumMp3(tagged, 120, 4, {{"artist", "Overstated"}, {"title", "Tag"}});
  const std::string track = test::readFile(tagged);
  ASSERT_EQ(track.substr(0, 3), "ID3");
  // The size field does not count the ten header bytes, so they are added here. The shifts run
  // from 21 for byte 6 down to 0 for byte 9, which makes tagEnd the offset of the first byte after
  // the tag.
  std::size_t tagEnd = 10;
  for (int i = 6; i < 10; ++i)
    tagEnd += (static_cast<unsigned char>(track[i]) & 0x7f) << (7 * (9 - i));
  test::writeRandomBytes(out_ / "noise", 120000);
  const std::string noise = test::readFile(out_ / "noise");
  // A program is the data most like MPEG audio that is none: FFmpeg finds frames all through it.
  const std::string program = test::readFile("/proc/self/exe").substr(0, 200000);
  const struct {
    const char* name;
    std::string bytes;
    DecodeOutcome outcome;
  } cases[] = {
      {"1 too large.mp3", withTagSizeOverstated(track, 1), DecodeOutcome::finished},
      {"100 too large.mp3", withTagSizeOverstated(track, 100), DecodeOutcome::finished},
      {"20000 too large.mp3", withTagSizeOverstated(track, 20000), DecodeOutcome::finished},
      {"tag then noise.mp3", withTagSizeOverstated(track.substr(0, tagEnd) + noise, 100),
       DecodeOutcome::failed},
      {"tag then a program.mp3", withTagSizeOverstated(track.substr(0, tagEnd) + program, 100),
       DecodeOutcome::failed},
      {"tag then text.mp3", track.substr(0, tagEnd) + std::string(50000, 'a'),
       DecodeOutcome::failed},
  };
  const fs::path wav = out_ / "work" / "oldrate.dat";
  fs::create_directories(wav.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = out_ / c.name;
    test::writeFile(file, c.bytes);
    // Checking with the ffmpeg program first shows that the file is playable, so a failure after
    // it belongs to decodeToWorkFile.
    if (c.outcome == DecodeOutcome::finished) {
      ASSERT_EQ(test::runShell("ffmpeg -nostdin -v error -i " + test::shellQuote(file.string()) +
                               " -f null -"),
                0)
          << "ffmpeg plays it";
    }
    RecordingWatch watch;
    EXPECT_EQ(decodeToWorkFile(file.string(), wav.string(), watch), c.outcome);
    // Keeps one case's output from reaching the next; for a failed case there is nothing to
    // remove, which is no error.
    fs::remove(wav);
  }
}

TEST_F(DecodeTest, AnUnwritableDestinationFails) {
  RecordingWatch watch;
  // The source is a good one, so the failure can only come from the missing parent folders.
  EXPECT_EQ(decodeToWorkFile((*audio_ / "drums.mp3").string(),
                             (out_ / "no" / "such" / "dir.dat").string(), watch),
            DecodeOutcome::failed);
}

TEST_F(DecodeTest, FfmpegDiagnosticsGoToTheProgramLogNotTheTerminal) {
  const fs::path log = out_ / "program.log";
  const fs::path terminal = out_ / "stderr.txt";
  ASSERT_TRUE(platform::setLogFile(log.string()));
  platform::setLogLevel(platform::LogLevel::debug);
  // Text still buffered has to leave before the switch, or it would land in the capture and break
  // the check for an empty file.
  std::fflush(stderr);
  // The switch is made on descriptor 2 itself, so it also catches a library that writes there
  // without going through this stream. The copy is what restores it.
  const int savedStderr = ::dup(2);
  FILE* capture = std::fopen(terminal.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), 2);

  test::writeRandomBytes(out_ / "noise.mp3", 300000);
  RecordingWatch watch;
  const DecodeOutcome outcome =
      decodeToWorkFile((out_ / "noise.mp3").string(), (out_ / "w.dat").string(), watch);

  // Flushed while descriptor 2 still points at the capture, so that late text is counted.
  std::fflush(stderr);
  ::dup2(savedStderr, 2);
  ::close(savedStderr);
  std::fclose(capture);
  platform::setLogLevel(platform::LogLevel::info);
  platform::setLogFile("");

  EXPECT_EQ(outcome, DecodeOutcome::failed);
  EXPECT_EQ(test::readFile(terminal), "");
  EXPECT_NE(test::readFile(log).find("ffmpeg: "), std::string::npos);
}

// Measurement workers decode at once, and every decode of a bad file logs through the module.
// The ThreadSanitizer run (scripts/tsan.sh) is what sees a race here; every build checks outcomes.
TEST_F(DecodeTest, WorkersDecodeAndLogAtOnce) {
  test::writeRandomBytes(out_ / "noise.mp3", 20000);
  constexpr int kWorkers = 4;
  // Sized before the threads start: each worker writes only its own element, so the vectors need
  // no lock.
  std::vector<DecodeOutcome> good(kWorkers);
  std::vector<DecodeOutcome> bad(kWorkers);
  {
    // The jthreads join at the end of this block, before the outcomes are read.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&, i] {
        const std::string wav = (out_ / ("w" + std::to_string(i) + ".dat")).string();
        RecordingWatch watch;
        bad[i] = decodeToWorkFile((out_ / "noise.mp3").string(), wav, watch);
        good[i] = decodeToWorkFile((*audio_ / "drums.mp3").string(), wav, watch);
      });
    }
  }
  for (int i = 0; i < kWorkers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bad[i], DecodeOutcome::failed);
    EXPECT_EQ(good[i], DecodeOutcome::finished);
  }
}

// ---- the MP3 decoder's reports ----

class RecordingNotifier final : public DecodeNotifier {
 public:
  void decodeProgress(double percent) override {
    // Reports come from the decoder's threads while the test thread waits, hence the lock.
    std::lock_guard lock(mutex_);
    progress_.push_back(percent);
    // Runs with mutex_ held, so a stopper must not wait for an outcome or cause a report on this
    // same thread: the mutex is not recursive.
    if (stopper_) stopper_();
  }
  void decodeFinished(std::int32_t outcome) override {
    std::lock_guard lock(mutex_);
    // Collected in a list and not a single value, so a second outcome for one decode would show in
    // the comparison.
    outcomes_.push_back(outcome);
    done_.notify_all();
  }
  void waitForOutcome() {
    std::unique_lock lock(mutex_);
    // The condition also covers an outcome that arrived before the wait began. There is no time
    // limit.
    done_.wait(lock, [this] { return !outcomes_.empty(); });
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<double> progress_;
  std::vector<std::int32_t> outcomes_;
  std::function<void()> stopper_;
};

class Mp3DecoderTest : public DecodeTest {
 protected:
  // Runs one decode and returns once every thread it used has been joined.
  void decode(const fs::path& source, bool stopOnFirstProgress = false) {
    // Declared before the decoder, whose thread starter refers to it, so it outlives the decoder.
    core::WorkerRegistry workers;
    {
      Mp3Decoder decoder(notifier_, [&](std::string name, std::function<void()> body) {
        return workers.start(std::move(name), std::move(body));
      });
      bool first = true;
      // Set before start, so that the very first report finds it. It refers to locals of this
      // block and may only be called while they live.
      notifier_.stopper_ = [&] {
        // The checks and the stop belong to the first report alone; later ones pass straight
        // through.
        if (!first) return;
        first = false;
        EXPECT_TRUE(decoder.running());
        EXPECT_FALSE(decoder.start(source.string(), (out_ / "other.dat").string()))
            << "one decode at a time";
        if (stopOnFirstProgress) decoder.requestStop();
      };
      ASSERT_TRUE(decoder.start(source.string(), (out_ / "oldrate.dat").string()));
      notifier_.waitForOutcome();
      // The outcome is reported from a decode that may not have wound down yet, so running() is
      // checked only after this wait.
      decoder.waitUntilIdle();
      EXPECT_FALSE(decoder.running());
    }
    // After the join the tests can read the notifier's lists without its lock.
    workers.joinAll();
  }

  RecordingNotifier notifier_;
};

TEST_F(Mp3DecoderTest, AFinishedDecodeEndsWithProgress100AndOutcome0) {
  decode(*audio_ / "drums.mp3");
  // At least the opening report and the closing 100.
  ASSERT_GE(notifier_.progress_.size(), 2u);
  EXPECT_EQ(notifier_.progress_.back(), 100.0);
  EXPECT_EQ(std::count(notifier_.progress_.begin(), notifier_.progress_.end(), 100.0), 1);
  EXPECT_TRUE(std::is_sorted(notifier_.progress_.begin(), notifier_.progress_.end()));
  EXPECT_EQ(notifier_.outcomes_, std::vector<std::int32_t>{0});
  EXPECT_TRUE(fs::exists(out_ / "oldrate.dat"));
}

TEST_F(Mp3DecoderTest, AStoppedDecodeEndsWithOutcome1AndNoFinalProgress) {
  decode(*audio_ / "drums.mp3", true);
  // The stop is requested inside the first report, so that 0 must remain the only one.
  EXPECT_EQ(notifier_.progress_, std::vector<double>{0.0});
  EXPECT_EQ(notifier_.outcomes_, std::vector<std::int32_t>{1});
  EXPECT_FALSE(fs::exists(out_ / "oldrate.dat"));
}

TEST_F(Mp3DecoderTest, AFailedDecodeEndsWithOutcome2AndNoProgress) {
  test::writeRandomBytes(out_ / "noise.mp3", 100000);
  decode(out_ / "noise.mp3");
  EXPECT_TRUE(notifier_.progress_.empty());
  EXPECT_EQ(notifier_.outcomes_, std::vector<std::int32_t>{2});
}

}  // namespace
}  // namespace pulsewright::scan
