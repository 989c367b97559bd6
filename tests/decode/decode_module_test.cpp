// The decoder module as the program loads it (platform::DynamicLibrary on its built file): a
// decode from and into a folder whose name is outside any ANSI code page, the outcomes that must
// leave the destination as it was, and no scratch file left behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/utf8_path.h"
#include "scan/audio_decode.h"
#include "scan/decoder_module.h"
#include "scan/playback_decode.h"
#include "tempo_api/work_file_format.h"
#include "tests/support/temp_dir.h"
#include "tests/tempo/test_audio.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::uint32_t u32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

class Watch final : public DecodeWatch {
 public:
  explicit Watch(bool stop) : stop_(stop) {}
  bool stopRequested() const override { return stop_; }
  void progress(double percent) override { last = percent; }
  double last = -1;

 private:
  bool stop_;
};

class DecodeModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_) << module_.error();
    // Converting an object pointer to a function pointer is how a module's symbol is used.
    decode_ = reinterpret_cast<DecodeToWorkFileFn>(module_.symbol(kDecodeToWorkFileSymbol));
    ASSERT_NE(decode_, nullptr);
    folder_ = dir_.path() / platform::utf8Path("Zoë – 日本の曲 🎵");
    fs::create_directories(folder_);
    source_ = folder_ / platform::utf8Path("Ünïcödé 120 bpm.wav");
    destination_ = folder_ / platform::utf8Path("wörk.wav");
    test::WavOptions options;
    options.sampleRate = 44100;
    options.channels = 2;
    test::writeWav(source_, test::clickTrack(120, 2.0, 44100), options);
  }

  DecodeOutcome decode(const fs::path& source, Watch& watch) {
    return static_cast<DecodeOutcome>(
        decode_(utf8(source).c_str(), utf8(destination_).c_str(), &watch, nullptr));
  }

  int entriesInFolder() const {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++count;
    return count;
  }

  platform::DynamicLibrary module_{PULSEWRIGHT_DECODER_MODULE_FILE};
  DecodeToWorkFileFn decode_ = nullptr;
  test::TempDir dir_;
  fs::path folder_, source_, destination_;
};

TEST_F(DecodeModule, DecodesAUnicodeNamedFileIntoTheWorkFormatAndLeavesNoScratchFile) {
  test::writeFile(destination_, "the previous work file");
  Watch watch(false);
  ASSERT_EQ(decode(source_, watch), DecodeOutcome::finished);
  const std::string wav = test::readFile(destination_);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(static_cast<unsigned char>(wav[22]), tempo_api::kWorkChannels);
  EXPECT_EQ(u32At(wav, 24), static_cast<std::uint32_t>(tempo_api::kWorkSampleRate));
  const std::uint32_t dataBytes = u32At(wav, 40);
  EXPECT_EQ(dataBytes, wav.size() - 44);
  EXPECT_EQ(u32At(wav, 4), wav.size() - 8);
  // Two seconds at the work rate, give or take the resampler's edges.
  const double seconds = dataBytes / 2.0 / tempo_api::kWorkSampleRate;
  EXPECT_NEAR(seconds, 2.0, 0.05);
  EXPECT_GE(watch.last, 0.0);
  EXPECT_EQ(entriesInFolder(), 2) << "the source and the work file, no scratch file";
}

// The MP3 and WMA decoders and demuxers of this build's FFmpeg, on the tree's small tagged files
// (an ID3v2 tag in front makes the decode read the file itself too, not only through FFmpeg).
// The sizes are the Linux build's decode (Debian's FFmpeg 5.1); the Windows build's FFmpeg, made
// from the same source, must give as many samples.
TEST_F(DecodeModule, DecodesTheTreesMp3AndWmaFilesUnderUnicodeNames) {
  struct Case {
    const char* file;
    std::uint32_t dataBytes;
  };
  const Case cases[] = {
      {"fuzz/corpus/fuzz_mp3_file/tagged.mp3", 13230},
      {"fuzz/corpus/fuzz_mp3_file/id3v23-v1.mp3", 16136},
      {"fuzz/corpus/fuzz_mp3_file/stereo-xing.mp3", 8820},
      {"fuzz/corpus/fuzz_wma_file/tagged.wma", 11296},
      {"fuzz/corpus/fuzz_wma_file/wmav1.wma", 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path original = fs::path(PULSEWRIGHT_SOURCE_DIR) / c.file;
    const fs::path copy =
        folder_ / platform::utf8Path("Ünïcödé 日本 " + original.filename().string());
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    Watch watch(false);
    ASSERT_EQ(decode(copy, watch), DecodeOutcome::finished);
    const std::string wav = test::readFile(destination_);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(u32At(wav, 40), c.dataBytes);
    EXPECT_EQ(wav.size(), 44u + c.dataBytes);
  }
}

// The player's entry points on the same Unicode-named file: its length, a read from the start and
// one from a later position (a seek), and the end of the audio.
TEST_F(DecodeModule, PlaysAUnicodeNamedFileFromAnyPosition) {
  using Open = void* (*)(const char*, double*, DecodeLogSink);
  using Read = std::int64_t (*)(void*, std::uint64_t, std::int16_t*, std::uint64_t);
  using Close = void (*)(void*);
  // Converting an object pointer to a function pointer is how a module's symbol is used.
  const auto open = reinterpret_cast<Open>(module_.symbol(kOpenPlaybackSymbol));
  const auto read = reinterpret_cast<Read>(module_.symbol(kReadPlaybackSymbol));
  const auto close = reinterpret_cast<Close>(module_.symbol(kClosePlaybackSymbol));
  ASSERT_TRUE(open != nullptr && read != nullptr && close != nullptr);
  double seconds = 0;
  void* stream = open(utf8(source_).c_str(), &seconds, nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_NEAR(seconds, 2.0, 0.01);
  std::vector<std::int16_t> frames(4410 * kPlaybackChannelCount);
  EXPECT_EQ(read(stream, 0, frames.data(), 4410), 4410);
  EXPECT_EQ(read(stream, 44100, frames.data(), 4410), 4410) << "one second in";
  EXPECT_EQ(read(stream, 2 * 44100 - 1000, frames.data(), 4410), 1000) << "fewer at the end";
  close(stream);
  EXPECT_EQ(open(utf8(folder_ / platform::utf8Path("nicht da.wav")).c_str(), &seconds, nullptr),
            nullptr);
}

TEST_F(DecodeModule, OutcomesThatLeaveTheDestinationAsItWas) {
  const fs::path inner = folder_ / platform::utf8Path("a folder.wav");
  fs::create_directories(inner);
  const fs::path empty = folder_ / platform::utf8Path("leer.wav");
  test::writeFile(empty, "");
  struct Case {
    const char* what;
    fs::path source;
    bool stop;
    DecodeOutcome outcome;
  };
  const Case cases[] = {
      {"missing source", folder_ / platform::utf8Path("nicht da.wav"), false,
       DecodeOutcome::failed},
      {"a folder", inner, false, DecodeOutcome::failed},
      {"an empty file", empty, false, DecodeOutcome::failed},
      {"stopped before it began", source_, true, DecodeOutcome::stopped},
  };
  test::writeFile(destination_, "the previous work file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watch watch(c.stop);
    EXPECT_EQ(decode(c.source, watch), c.outcome);
    EXPECT_EQ(test::readFile(destination_), "the previous work file");
    EXPECT_EQ(entriesInFolder(), 4) << "the source, the destination, the folder and the empty file";
  }
}

}  // namespace
}  // namespace pulsewright::scan
