// The tempo detector module, loaded at run time exactly as the host loads it, tested through its
// binary interface: tempos of audio made here, no-beat cases, unreadable files, the notification
// contract, the play length, every WAV sample format, and processors running at the same time.

#include "tests/tempo/tempo_module_fixture.h"

namespace pulsewright::test {
namespace {

TEST_F(TempoModuleTest, ExportsOnlyTheThreeEntryPoints) {
  const platform::DynamicLibrary& library = Module::instance().library();
  EXPECT_NE(library.symbol("GetAudioProcessor"), nullptr);
  EXPECT_NE(library.symbol("CreateAudioProcessor"), nullptr);
  EXPECT_NE(library.symbol("DestroyAudioProcessor"), nullptr);
  EXPECT_NE(library.symbol(tempo_api::kGetTempoReportSymbol), nullptr);  // the optional one
  // FFTW is linked into the module and must not leak into the host's symbol space.
  EXPECT_EQ(library.symbol("fftwf_execute"), nullptr);
  EXPECT_EQ(library.symbol("fftwf_plan_dft_r2c_1d"), nullptr);
}

TEST_F(TempoModuleTest, GetReturnsOneProcessorAndCreateIndependentOnes) {
  AudioProcessor* shared = Module::instance().get();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(Module::instance().get(), shared);
  ProcessorPtr other = newProcessor();
  EXPECT_NE(other.get(), shared);
  EXPECT_NE(other.get(), processor_.get());
}

// Click tracks and a drum pattern across the range of tempos people work out to.
TEST_F(TempoModuleTest, MeasuresSynthesisedTempos) {
  const double tempos[] = {60, 75, 90, 100, 120, 128, 140, 160, 174, 200};
  for (const char* kind : {"click", "drums"}) {
    for (double bpm : tempos) {
      SCOPED_TRACE(std::string(kind) + " at " + std::to_string(bpm) + " BPM");
      const Signal signal = std::string(kind) == "click" ? clickTrack(bpm, 30.0, kRate)
                                                         : drumPattern(bpm, 30.0, kRate);
      auto m = measure(*processor_, write("tempo.wav", signal));
      ASSERT_THAT(m->recorder.finals, ::testing::ElementsAre("tempo"));
      EXPECT_NEAR(*m->recorder.tempo, bpm, 0.01 * bpm);
    }
  }
}

// An even stream of eighth notes at fast tempos, where a reading of three eighths lies nearer the
// tempos people tap: the beat is a duple grouping of the stream (the beat or its half, which the
// kick marks when there is one), never the triple one at two thirds of the tempo, even when
// nothing at all accents the beat.
TEST_F(TempoModuleTest, EvenEighthsAreNotTakenInThrees) {
  for (double bpm : {170.0, 185.0, 200.0}) {
    for (float kick : {0.0f, 0.02f, 0.2f}) {
      SCOPED_TRACE(std::to_string(bpm) + " BPM, kick " + std::to_string(kick));
      auto m = measure(*processor_, write("eighths.wav", eighthNoteGroove(bpm, 30.0, kRate, kick)));
      ASSERT_TRUE(m->recorder.tempo.has_value());
      const double tempo = *m->recorder.tempo;
      EXPECT_TRUE(std::abs(tempo - bpm) < 0.01 * bpm || std::abs(tempo - bpm / 2) < 0.01 * bpm / 2)
          << tempo;
    }
  }
}

// An even hi-hat stream of eighth notes, which alone is read at the eighth-note rate, over a
// quiet bass line. Where the bass changes only every other hi-hat, those are the beats and the
// rest the eighth notes between them: the beat is the half tempo. Where it changes on every
// hi-hat, the stream's own rate stands.
TEST_F(TempoModuleTest, ChordChangesDecideBetweenTheStreamAndItsHalf) {
  struct Case {
    double hatsPerMinute;
    double changesPerMinute;
    double expected;
  };
  const Case cases[] = {{200.0, 100.0, 100.0}, {180.0, 90.0, 90.0}, {200.0, 200.0, 200.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hatsPerMinute) + " hats, " + std::to_string(c.changesPerMinute) +
                 " changes per minute");
    const Signal hats = eighthNoteGroove(c.hatsPerMinute / 2.0, 30.0, kRate, 0.0f);
    auto alone = measure(*processor_, write("hats.wav", hats));
    ASSERT_TRUE(alone->recorder.tempo.has_value());
    EXPECT_NEAR(*alone->recorder.tempo, c.hatsPerMinute, 0.01 * c.hatsPerMinute);
    const Signal music = mix(hats, bassLine(c.changesPerMinute, 30.0, kRate, 0.01f));
    auto m = measure(*processor_, write("music.wav", music));
    ASSERT_TRUE(m->recorder.tempo.has_value());
    EXPECT_NEAR(*m->recorder.tempo, c.expected, 0.01 * c.expected);
  }
}

// A steady track reads to the tenth: 128 is 128.0, not 127.6.
TEST_F(TempoModuleTest, SteadyTempoReadsToATenth) {
  for (const char* kind : {"click", "drums"}) {
    SCOPED_TRACE(kind);
    const Signal signal = std::string(kind) == "click" ? clickTrack(128.0, 60.0, kRate)
                                                       : drumPattern(128.0, 60.0, kRate);
    auto m = measure(*processor_, write("steady.wav", signal));
    ASSERT_TRUE(m->recorder.tempo.has_value());
    EXPECT_NEAR(*m->recorder.tempo, 128.0f, 0.05f);
  }
}

TEST_F(TempoModuleTest, AudioWithoutBeatGivesNoTempo) {
  struct Case {
    const char* name;
    Signal signal;
  };
  const Case cases[] = {
      {"silence", silence(20.0, kRate)},
      {"white noise", whiteNoise(20.0, kRate, 0.5f)},
      {"a near-silent hiss", whiteNoise(20.0, kRate, 0.0002f)},
      {"one second of clicks", clickTrack(120.0, 1.0, kRate)},
      {"an empty data chunk", Signal{}},
      // Steady tones: their spectra ripple faintly but perfectly periodically as the analysis
      // window slides against the waveform; that is no beat.
      {"a steady 440 Hz sine", steadyTone({440.0}, 20.0, kRate, 0.5f)},
      {"a quiet 1 kHz sine", steadyTone({1000.0}, 20.0, kRate, 0.05f)},
      {"a steady chord", steadyTone({220.0, 277.2, 329.6, 440.0}, 20.0, kRate, 0.8f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = measure(*processor_, write("nobeat.wav", c.signal));
    EXPECT_THAT(m->recorder.finals, ::testing::ElementsAre("noTempo"));
    EXPECT_NEAR(m->playLength, static_cast<double>(c.signal.size()) / kRate, 1e-6);
  }
}

// The same steady tone as the tools make it, and after a trip through an MP3 encoder (whose
// frames and start-up add their own small regular changes).
TEST_F(TempoModuleTest, UnreadableFilesFail) {
  const std::string valid = wavBytes(clickTrack(120.0, 10.0, kRate));
  // The header of a valid file with the "data" chunk's size, but none of its bytes.
  const std::size_t dataHeaderEnd = valid.find("data") + 8;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // empty: the file does not exist
    AnalysisError error;
  };
  const Case cases[] = {
      {"a missing file", std::nullopt, AnalysisError::cannotOpen},
      {"a text file", std::string("this is not audio, just some text that is long enough\n"),
       AnalysisError::notWav},
      {"an empty file", std::string(), AnalysisError::notWav},
      {"a header cut inside fmt", valid.substr(0, 30), AnalysisError::truncated},
      {"a header without a data chunk", valid.substr(0, valid.find("data")),
       AnalysisError::truncated},
      {"a data chunk with no bytes left", valid.substr(0, dataHeaderEnd), AnalysisError::truncated},
      {"a RIFF file that is not WAVE", valid.substr(0, 8) + "AVI " + valid.substr(12),
       AnalysisError::notWav},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / "bad.wav";
    std::filesystem::remove(path);
    if (c.bytes) writeFile(path, *c.bytes);
    auto m = measure(*processor_, path.string());
    ASSERT_THAT(m->recorder.finals, ::testing::ElementsAre("failed"));
    EXPECT_EQ(m->recorder.failure, static_cast<int>(c.error));
    EXPECT_EQ(m->playLength, 0.0);
  }
  // A folder is not a file either.
  auto m = measure(*processor_, dir_.str());
  EXPECT_THAT(m->recorder.finals, ::testing::ElementsAre("failed"));
}

TEST_F(TempoModuleTest, UnsupportedFormatFails) {
  std::string bytes = wavBytes(clickTrack(120.0, 5.0, kRate));
  bytes[20] = 2;  // format tag 2: ADPCM
  const auto path = dir_ / "adpcm.wav";
  writeFile(path, bytes);
  auto m = measure(*processor_, path.string());
  ASSERT_THAT(m->recorder.finals, ::testing::ElementsAre("failed"));
  EXPECT_EQ(m->recorder.failure, static_cast<int>(AnalysisError::unsupportedFormat));
}

// Progress rises from 0 to 100 and comes before exactly one final notification.
TEST_F(TempoModuleTest, ProgressRisesThenOneFinalNotification) {
  auto m = measure(*processor_, write("progress.wav", drumPattern(120.0, 60.0, kRate)));
  const auto& progress = m->recorder.progress;
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end())
      << "repeated percent";
  EXPECT_THAT(m->recorder.finals, ::testing::ElementsAre("tempo"));
  EXPECT_FALSE(m->recorder.progressAfterFinal);

  // A second measurement on the same processor starts again from 0.
  auto again = measure(*processor_, write("progress2.wav", clickTrack(90.0, 20.0, kRate)));
  ASSERT_FALSE(again->recorder.progress.empty());
  EXPECT_EQ(again->recorder.progress.front(), 0);
  EXPECT_THAT(again->recorder.finals, ::testing::ElementsAre("tempo"));
}

TEST_F(TempoModuleTest, WorksWithoutANotifier) {
  const std::string path = write("silent.wav", clickTrack(100.0, 12.0, kRate));
  processor_->setNotifier(nullptr);
  processor_->analyseFile(path.c_str());
  double length = 0.0;
  processor_->getPlayLength(&length);
  EXPECT_NEAR(length, 12.0, 1e-3);
  processor_->analyseFile((dir_ / "missing.wav").string().c_str());
  processor_->getPlayLength(&length);
  EXPECT_EQ(length, 0.0);
}

// Every PCM layout a WAV file may have: the same drum pattern reads the same.
TEST_F(TempoModuleTest, ReadsEverySampleFormat) {
  struct Case {
    const char* name;
    WavOptions options;
  };
  const Case cases[] = {
      {"8-bit", {kRate, 1, SampleFormat::pcm8, false, false}},
      {"24-bit stereo 44.1 kHz", {44100, 2, SampleFormat::pcm24, false, false}},
      {"32-bit 48 kHz", {48000, 1, SampleFormat::pcm32, false, false}},
      {"float 11025 Hz", {11025, 1, SampleFormat::float32, false, false}},
      {"16-bit with LIST and odd chunks", {kRate, 1, SampleFormat::pcm16, true, false}},
      {"extensible float, 6 channels", {kRate, 6, SampleFormat::float32, true, true}},
      {"extensible 16-bit stereo", {16000, 2, SampleFormat::pcm16, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double seconds = 20.0;
    auto m =
        measure(*processor_,
                write("format.wav", drumPattern(140.0, seconds, c.options.sampleRate), c.options));
    ASSERT_THAT(m->recorder.finals, ::testing::ElementsAre("tempo"));
    EXPECT_NEAR(*m->recorder.tempo, 140.0f, 1.4f);
    EXPECT_NEAR(m->playLength, seconds, 1e-3);
  }
}

// A file whose data chunk claims more than is there (a writer cut short) is read as far as it goes.
TEST_F(TempoModuleTest, ReadsACutShortDataChunkAsFarAsItGoes) {
  const std::string full = wavBytes(drumPattern(100.0, 30.0, kRate));
  const std::size_t dataStart = full.find("data") + 8;
  const std::size_t keptSamples = 20 * kRate + 1;  // and half of the next sample
  const auto path = dir_ / "cut.wav";
  writeFile(path, full.substr(0, dataStart + 2 * keptSamples + 1));
  auto m = measure(*processor_, path.string());
  ASSERT_THAT(m->recorder.finals, ::testing::ElementsAre("tempo"));
  EXPECT_NEAR(*m->recorder.tempo, 100.0f, 1.0f);
  EXPECT_NEAR(m->playLength, static_cast<double>(keptSamples) / kRate, 1e-9);
}

std::optional<tempo_api::TempoReport> reportOf(
    AudioProcessor& processor, std::uint32_t size = sizeof(tempo_api::TempoReport)) {
  auto getReport = reinterpret_cast<tempo_api::GetTempoReportFn>(
      Module::instance().library().symbol(tempo_api::kGetTempoReportSymbol));
  if (getReport == nullptr) return std::nullopt;
  tempo_api::TempoReport report;
  report.size = size;
  report.confidence = -1.0f;
  report.lowBpm = report.highBpm = -1.0f;
  if (getReport(&processor, &report) != 1) return std::nullopt;
  return report;
}

// A steady beat is steady, a gliding or stepping one unsteady with the range it covers.
TEST_F(TempoModuleTest, ReportsWhetherTheTempoDrifts) {
  struct Case {
    const char* name;
    Signal signal;
    bool unsteady;
    double low;   // the range must reach at least this far down...
    double high;  // ...and up (within 3 BPM)
  };
  const Case cases[] = {
      {"steady drums", drumPattern(124.0, 60.0, kRate), false, 124.0, 124.0},
      {"steady click", clickTrack(92.0, 45.0, kRate), false, 92.0, 92.0},
      {"glide 110 to 130", drumPatternChanging(110.0, 130.0, 60.0, kRate, true), true, 113.0,
       127.0},
      {"step 100 to 120", drumPatternChanging(100.0, 120.0, 60.0, kRate, false), true, 100.0,
       120.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = measure(*processor_, write("drift.wav", c.signal));
    ASSERT_TRUE(m->recorder.tempo.has_value());
    processor_->analyseFile((dir_ / "drift.wav").string().c_str());
    const auto report = reportOf(*processor_);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ((report->flags & tempo_api::kTempoUnsteady) != 0, c.unsteady);
    EXPECT_LE(report->lowBpm, c.low + 3.0);
    EXPECT_GE(report->highBpm, c.high - 3.0);
    EXPECT_LE(report->lowBpm, *m->recorder.tempo + 0.5f);
    EXPECT_GE(report->highBpm, *m->recorder.tempo - 0.5f);
    if (!c.unsteady) {
      EXPECT_LE(report->highBpm - report->lowBpm, 2.0f);
    }
    // The beats come with it: the generated ones start at 0 and fall every period.
    ASSERT_GT(report->beatCount, 8);
    ASSERT_NE(report->beats, nullptr);
    EXPECT_TRUE(std::is_sorted(report->beats, report->beats + report->beatCount));
    EXPECT_NEAR(report->beats[report->beatCount / 2] - report->beats[report->beatCount / 2 - 1],
                60.0f / *m->recorder.tempo, 0.1f * 60.0f / *m->recorder.tempo);
    if (!c.unsteady) {
      EXPECT_NEAR(report->beatPeriod, 60.0f / c.low, 1e-3f);
      const float period = report->beatPeriod;
      EXPECT_NEAR(std::remainder(report->firstBeat, period), 0.0f, 0.008f);
    }
  }
  // A host that knows only the report without beats gets none of them.
  const auto older = reportOf(*processor_, tempo_api::kTempoReportSizeWithoutBeats);
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->size, tempo_api::kTempoReportSizeWithoutBeats);
  EXPECT_EQ(older->beatCount, 0);
  EXPECT_EQ(older->beats, nullptr);
}

// A plain drum beat is sure and needs no check; an even stream of equal hi-hats, whose beat could
// be every hat or every other, is flagged; no tempo, no report; a caller that knows a shorter
// report gets no more than it asked for.
TEST_F(TempoModuleTest, ReportsConfidenceAndFlagsDoubtfulTempos) {
  auto sure = measure(*processor_, write("sure.wav", drumPattern(128.0, 30.0, kRate)));
  ASSERT_TRUE(sure->recorder.tempo.has_value());
  processor_->analyseFile((dir_ / "sure.wav").string().c_str());
  const auto sureReport = reportOf(*processor_);
  ASSERT_TRUE(sureReport.has_value());
  EXPECT_GT(sureReport->confidence, 0.5f);
  EXPECT_LE(sureReport->confidence, 1.0f);
  EXPECT_EQ(sureReport->flags & tempo_api::kTempoNeedsCheck, 0);

  processor_->analyseFile(write("even.wav", eighthNoteGroove(100.0, 30.0, kRate, 0.0f)).c_str());
  const auto evenReport = reportOf(*processor_);
  ASSERT_TRUE(evenReport.has_value());
  EXPECT_LT(evenReport->confidence, sureReport->confidence);
  EXPECT_NE(evenReport->flags & tempo_api::kTempoNeedsCheck, 0);

  processor_->analyseFile(write("silence.wav", silence(10.0, kRate)).c_str());
  EXPECT_FALSE(reportOf(*processor_).has_value());

  processor_->analyseFile((dir_ / "sure.wav").string().c_str());
  const auto shortReport = reportOf(*processor_, 8);  // size and confidence only
  ASSERT_TRUE(shortReport.has_value());
  EXPECT_EQ(shortReport->size, 8u);
  EXPECT_GT(shortReport->confidence, 0.5f);
  EXPECT_EQ(shortReport->lowBpm, -1.0f);
  EXPECT_EQ(shortReport->flags, 0);
}

// Kilobytes of a "Vm...:" line of /proc/self/status; -1 when it cannot be read.
long statusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The file is read as a stream: measuring 25 minutes (132 MB of samples as floats, with the bass
// analysis's second pass) raises the peak resident memory by a few MB, not by the file's size.
TEST_F(TempoModuleTest, MemoryDoesNotGrowWithTheLength) {
  // 30 s of eighth-note hi-hats over a bass line changing on every beat of 100 BPM (a close octave
  // call, so both passes run), its data repeated 50 times.
  const std::string loop = wavBytes(
      mix(eighthNoteGroove(100.0, 30.0, kRate, 0.0f), bassLine(100.0, 30.0, kRate, 0.01f)));
  const std::size_t dataStart = loop.find("data") + 8;
  constexpr std::uint32_t kCopies = 50;
  const auto dataBytes = static_cast<std::uint32_t>(loop.size() - dataStart) * kCopies;
  std::string head = loop.substr(0, dataStart);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      head[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(4, static_cast<std::uint32_t>(dataStart - 8) + dataBytes);
  put32(dataStart - 4, dataBytes);
  const auto path = dir_ / "long.wav";
  {
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (std::uint32_t i = 0; i < kCopies; ++i)
      out.write(loop.data() + dataStart, static_cast<std::streamsize>(loop.size() - dataStart));
  }
  // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one.
  if (!(std::ofstream("/proc/self/clear_refs") << "5" << std::flush))
    GTEST_SKIP() << "cannot reset VmHWM";
  const long before = statusKb("VmRSS");
  ASSERT_GT(before, 0);
  auto m = measure(*processor_, path.string());
  const long peak = statusKb("VmHWM");
  ASSERT_TRUE(m->recorder.tempo.has_value());
  EXPECT_NEAR(*m->recorder.tempo, 100.0f, 1.0f);
  EXPECT_NEAR(m->playLength, 25 * 60.0, 0.01);
  EXPECT_LT(peak - before, 24 * 1024) << "peak " << peak << " kB, before " << before << " kB";
}

TEST_F(TempoModuleTest, PlayLengthIsTheLastFilesLength) {
  auto first = measure(*processor_, write("a.wav", clickTrack(120.0, 33.5, kRate)));
  EXPECT_NEAR(first->playLength, 33.5, 1e-4);
  auto second = measure(*processor_, write("b.wav", clickTrack(120.0, 7.25, 44100), {44100, 2}));
  EXPECT_NEAR(second->playLength, 7.25, 1e-4);
  auto failed = measure(*processor_, (dir_ / "none.wav").string());
  EXPECT_EQ(failed->playLength, 0.0);
}

// Batch workers: independent processors on their own threads at the same time.
TEST_F(TempoModuleTest, ProcessorsRunOnSeveralThreadsAtOnce) {
  const double tempos[] = {92.0, 118.0, 135.0, 166.0};
  std::vector<std::string> paths;
  for (double bpm : tempos) {
    paths.push_back(write("thread" + std::to_string(static_cast<int>(bpm)) + ".wav",
                          drumPattern(bpm, 20.0, kRate)));
  }
  constexpr int kRounds = 3;
  std::vector<std::vector<float>> results(std::size(tempos));
  {
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < std::size(tempos); ++w) {
      workers.emplace_back([&, w] {
        ProcessorPtr processor = newProcessor();  // made and freed on the worker's thread
        for (int round = 0; round < kRounds; ++round) {
          auto m = measure(*processor, paths[w]);
          results[w].push_back(m->recorder.tempo.value_or(0.0f));
        }
      });
    }
  }
  for (std::size_t w = 0; w < std::size(tempos); ++w) {
    SCOPED_TRACE(tempos[w]);
    ASSERT_EQ(results[w].size(), static_cast<std::size_t>(kRounds));
    for (float bpm : results[w]) EXPECT_NEAR(bpm, tempos[w], 0.01 * tempos[w]);
  }
}

// A WAV file that claims more samples than memory can hold: the module must not let the failure
// out through its C interface, but end the measurement with analysisFailed.
TEST_F(TempoModuleTest, AFailureInsideTheMeasurementIsReportedNotThrown) {
  std::FILE* overcommit = std::fopen("/proc/sys/vm/overcommit_memory", "r");
  const int mode = overcommit != nullptr ? std::fgetc(overcommit) : '1';
  if (overcommit != nullptr) std::fclose(overcommit);
  if (mode == '1') GTEST_SKIP() << "memory is overcommitted without limit here";
  const std::string path = (dir_ / "huge.wav").string();
  {
    // RIFF header, PCM mono 8-bit at 22050 Hz, a data chunk of unknown length: the whole file.
    std::string header =
        std::string("RIFF") + std::string("\xff\xff\xff\xff", 4) + "WAVEfmt " +
        std::string("\x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x22\x56\0\0\x01\0\x08\0", 20) + "data" +
        std::string("\xff\xff\xff\xff", 4);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(header.data(), 1, header.size(), file);
    std::fclose(file);
    // Sparse: 4 TiB of samples that take no room on the disk (a byte written at the end).
    std::fstream grow(path, std::ios::binary | std::ios::in | std::ios::out);
    grow.seekp(static_cast<std::streamoff>(std::uintmax_t{4} << 40) - 1);
    ASSERT_TRUE(grow.put('\0').flush()) << "no sparse files here";
  }
  std::unique_ptr<Measurement> m;
  EXPECT_NO_THROW(m = measure(*processor_, path));
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->recorder.finals, std::vector<std::string>{"failed"});
  EXPECT_EQ(m->recorder.failure, static_cast<int>(AnalysisError::internal));
  EXPECT_EQ(m->playLength, 0.0);
}

}  // namespace
}  // namespace pulsewright::test
