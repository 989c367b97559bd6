/*
 * Turns a shared library on disk into a ready tempo detector. The TempoModule constructor opens
 * the library, looks up its exports by name and asks it for its processor, throwing at the first
 * step that fails, so an object that exists has a processor. loadTempoModule tries this on each
 * candidate path in order, taking an exception as the sign to go on to the next, and gives null
 * when the list runs out.
 */
#include "scan/tempo_module.h"

#include <stdexcept>

#include "platform/log.h"

namespace pulsewright::scan {
namespace {

template <typename Function>
Function findSymbol(const platform::DynamicLibrary& library, const char* name) {
  // Converting an object pointer to a function pointer is how a module's symbol is used.
  return reinterpret_cast<Function>(library.symbol(name));
}

}  // namespace

TempoModule::TempoModule(const std::string& path) : path_(path) {
  library_ = platform::DynamicLibrary(path);
  if (!library_) throw std::runtime_error("cannot load " + path + ": " + library_.error());
  auto get = findSymbol<GetAudioProcessorFn>(library_, kGetAudioProcessorSymbol);
  if (get == nullptr)
    throw std::runtime_error(path + " does not export " + kGetAudioProcessorSymbol);
  create_ = findSymbol<CreateAudioProcessorFn>(library_, kCreateAudioProcessorSymbol);
  destroy_ = findSymbol<DestroyAudioProcessorFn>(library_, kDestroyAudioProcessorSymbol);
  // Callers get both factories or neither, so a processor made by the module can also be given
  // back to it.
  if ((create_ == nullptr) != (destroy_ == nullptr)) {
    // One without the other cannot be used safely.
    create_ = nullptr;
    destroy_ = nullptr;
  }
  report_ = findSymbol<GetTempoReportFn>(library_, kGetTempoReportSymbol);  // optional
  processor_ = get();
  if (processor_ == nullptr)
    throw std::runtime_error(path + ": " + kGetAudioProcessorSymbol + " gave no processor");
}

TempoModule::~TempoModule() = default;

std::vector<std::string> tempoModuleCandidates(const std::string& explicitPath,
                                               const std::string& exeDir) {
  // The explicit path goes in first and so wins over the standard places; a path that is in both
  // is listed twice.
  std::vector<std::string> candidates;
  if (!explicitPath.empty()) candidates.push_back(explicitPath);
  for (std::string& candidate : platform::moduleCandidates(exeDir, kTempoModuleName))
    candidates.push_back(std::move(candidate));
  return candidates;
}

std::unique_ptr<TempoModule> loadTempoModule(const std::string& explicitPath,
                                             const std::string& exeDir) {
  for (const std::string& candidate : tempoModuleCandidates(explicitPath, exeDir)) {
    try {
      // A file that loads but lacks the required export throws here too, so the search goes on
      // past it.
      auto module = std::make_unique<TempoModule>(candidate);
      platform::logInfo("tempo module loaded from ", candidate);
      return module;
    } catch (const std::exception& e) {
      // Missing candidates are the normal case for all but one layout.
      platform::log(
          candidate == explicitPath ? platform::LogLevel::warning : platform::LogLevel::debug,
          "tempo module: ", e.what());
    }
  }
  platform::logWarning("no tempo module found: tempos cannot be measured");
  return nullptr;
}

}  // namespace pulsewright::scan
