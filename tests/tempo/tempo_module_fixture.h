/*
 * Tests drive the module through function pointers looked up in the loaded library, so nothing
 * here links against its code. The fixture checks those pointers before each test and then creates
 * a fresh processor. A measurement attaches a recorder to a processor, runs one file through it
 * and hands back what was heard for the test to assert on. The unnamed namespace gives each source
 * file that includes this header its own copy of the loaded module.
 */
#pragma once
// The tempo module's test fixture: the module loaded at run time exactly as the host loads it,
// a recorder of its notifications and a measurement helper. Shared by the module's test binaries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dynamic_library.h"
#include "tempo_api/audio_processor.h"
#include "tests/support/temp_dir.h"
#include "tests/tempo/test_audio.h"

namespace pulsewright::test {
namespace {

using tempo_api::AnalysisError;
using tempo_api::AudioProcessor;
using tempo_api::DetectionNotifier;

constexpr int kRate = 22050;

// The module, loaded once for the whole test program.
class Module {
 public:
  static Module& instance() {
    static Module module;
    return module;
  }
  const platform::DynamicLibrary& library() const { return library_; }
  // These stay null when the library does not load; SetUp asserts on them before anything calls
  // through them.
  tempo_api::GetAudioProcessorFn get = nullptr;
  tempo_api::CreateAudioProcessorFn create = nullptr;
  tempo_api::DestroyAudioProcessorFn destroy = nullptr;

 private:
  Module() : library_(PULSEWRIGHT_TEMPO_MODULE_FILE) {
    if (!library_) return;
    get = reinterpret_cast<tempo_api::GetAudioProcessorFn>(
        library_.symbol(tempo_api::kGetAudioProcessorSymbol));
    create = reinterpret_cast<tempo_api::CreateAudioProcessorFn>(
        library_.symbol(tempo_api::kCreateAudioProcessorSymbol));
    destroy = reinterpret_cast<tempo_api::DestroyAudioProcessorFn>(
        library_.symbol(tempo_api::kDestroyAudioProcessorSymbol));
  }
  platform::DynamicLibrary library_;
};

// Hands the object back to the module that created it instead of using this program's delete.
// unique_ptr skips the deleter for null, so a failed create is harmless here.
struct ProcessorDeleter {
  void operator()(AudioProcessor* p) const noexcept { Module::instance().destroy(p); }
};
using ProcessorPtr = std::unique_ptr<AudioProcessor, ProcessorDeleter>;

ProcessorPtr newProcessor() { return ProcessorPtr(Module::instance().create()); }

// Records every notification, in order.
class Recorder final : public DetectionNotifier {
 public:
  void tempoFound(float bpm) override {
    finals.emplace_back("tempo");
    tempo = bpm;
  }
  void analysisProgress(std::int32_t, std::int32_t percent) override {
    progress.push_back(percent);
    // Stays true once set, so a single late percent is still visible after the run.
    if (!finals.empty()) progressAfterFinal = true;
  }
  void analysisCancelled(std::int32_t) override { finals.emplace_back("cancelled"); }
  void noTempo(std::int32_t) override { finals.emplace_back("noTempo"); }
  void analysisFailed(std::int32_t, std::int32_t code) override {
    finals.emplace_back("failed");
    failure = code;
  }

  std::vector<int> progress;
  // One entry per final notification, so ElementsAre("tempo") proves both the kind and that
  // exactly one arrived.
  std::vector<std::string> finals;
  std::optional<float> tempo;
  std::optional<int> failure;
  bool progressAfterFinal = false;

  virtual ~Recorder() = default;
};

struct Measurement {
  Recorder recorder;
  double playLength = -1.0;
};

// One measurement in the host's order: analyseFile, getPlayLength, concludeRun(100), endRun.
std::unique_ptr<Measurement> measure(AudioProcessor& processor, const std::string& path) {
  auto m = std::make_unique<Measurement>();
  processor.setNotifier(&m->recorder);
  processor.analyseFile(path.c_str());
  double length = 0.0;
  processor.getPlayLength(&length);
  m->playLength = length;
  processor.concludeRun(100);
  processor.endRun();
  // The processor outlives the measurement, whose recorder dies with the returned pointer, so it
  // must not keep that address.
  processor.setNotifier(nullptr);
  return m;
}

class TempoModuleTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so tests may use processor_ unchecked.
  void SetUp() override {
    ASSERT_TRUE(Module::instance().library()) << Module::instance().library().error();
    ASSERT_NE(Module::instance().get, nullptr);
    ASSERT_NE(Module::instance().create, nullptr);
    ASSERT_NE(Module::instance().destroy, nullptr);
    processor_ = newProcessor();
    ASSERT_NE(processor_, nullptr);
  }

  std::string write(const std::string& name, const Signal& signal, const WavOptions& options = {}) {
    const auto path = dir_ / name;
    writeWav(path, signal, options);
    return path.string();
  }

  TempDir dir_;
  // Declared after dir_, so it is destroyed first.
  ProcessorPtr processor_;
};

}  // namespace
}  // namespace pulsewright::test
