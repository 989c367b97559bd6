#pragma once
// The tempo detector module: a shared library loaded at run time (platform::DynamicLibrary) that
// exports GetAudioProcessor (and, optionally, CreateAudioProcessor and DestroyAudioProcessor; see
// tempo_api/audio_processor.h).
// Without it the program runs on and answers every tempo it has to measure with a failure.
//
// Lifetime: the module stays loaded as long as the TempoModule object; the processor it hands out
// belongs to the module. Destroy the object only after every thread that uses the processor has
// been joined.

#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "tempo_api/audio_processor.h"

namespace pulsewright::scan {

// The module's binary interface (tempo_api/audio_processor.h), by the names the scan code uses.
using tempo_api::AnalysisError;
using tempo_api::AudioProcessor;
using tempo_api::CreateAudioProcessorFn;
using tempo_api::DestroyAudioProcessorFn;
using tempo_api::DetectionNotifier;
using tempo_api::GetAudioProcessorFn;
using tempo_api::GetTempoReportFn;
using tempo_api::kCreateAudioProcessorSymbol;
using tempo_api::kDestroyAudioProcessorSymbol;
using tempo_api::kGetAudioProcessorSymbol;
using tempo_api::kGetTempoReportSymbol;
using tempo_api::kTempoNeedsCheck;
using tempo_api::kTempoUnsteady;
using tempo_api::TempoReport;

// The module's base name; its file name is the system's (platform::moduleFileName).
inline constexpr const char* kTempoModuleName = "pulsewright-tempo";

class TempoModule {
 public:
  // Loads the module at path and obtains its processor. Throws std::runtime_error naming the
  // path and the reason when the file cannot be loaded, lacks GetAudioProcessor or gives none.
  explicit TempoModule(const std::string& path);
  ~TempoModule();
  TempoModule(const TempoModule&) = delete;
  TempoModule& operator=(const TempoModule&) = delete;

  const std::string& path() const { return path_; }
  // The module's own processor, from GetAudioProcessor: made once, never freed by the host.
  AudioProcessor& processor() { return *processor_; }
  // The factories for independent processors; null when the module does not export them.
  CreateAudioProcessorFn createProcessor() const { return create_; }
  DestroyAudioProcessorFn destroyProcessor() const { return destroy_; }
  // The optional report of a measurement's confidence; null when the module does not export it.
  GetTempoReportFn tempoReport() const { return report_; }

 private:
  std::string path_;
  platform::DynamicLibrary library_;
  AudioProcessor* processor_ = nullptr;
  CreateAudioProcessorFn create_ = nullptr;
  DestroyAudioProcessorFn destroy_ = nullptr;
  GetTempoReportFn report_ = nullptr;
};

// Where the module is looked for, in order: the explicit path (when not empty), then
// platform::moduleCandidates: on Linux beside an installed program (<exeDir>/../lib/pulsewright/),
// then the build tree's layouts (<exeDir>/lib/ and <exeDir>/../lib/); on Windows beside the
// program.
std::vector<std::string> tempoModuleCandidates(const std::string& explicitPath,
                                               const std::string& exeDir);

// Loads the first candidate that works. Every failure is logged; null when none works.
std::unique_ptr<TempoModule> loadTempoModule(const std::string& explicitPath,
                                             const std::string& exeDir);

}  // namespace pulsewright::scan
