/*
 * Opens the tempo detector library with dlopen and holds its processor and entry points for the
 * scan code. loadTempoModule tries the candidate paths in order and builds a TempoModule on each.
 * The constructor throws when a required step fails; the loader logs that and goes on to the next
 * path, so its caller gets null instead of an exception when none loads.
 */
#include "scan/tempo_module.h"

#include <dlfcn.h>

#include <stdexcept>

#include "platform/log.h"

namespace pulsewright::scan {
namespace {

std::string dlError() {
  // dlerror clears its text as it returns it, so it is read once; null must be replaced because a
  // std::string cannot be built from it.
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

template <typename Function>
Function findSymbol(void* handle, const char* name) {
  dlerror();
  void* symbol = dlsym(handle, name);
  // Converting an object pointer to a function pointer is how dlsym is meant to be used.
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

void TempoModule::Closer::operator()(void* handle) const noexcept {
  if (handle != nullptr) dlclose(handle);
}

TempoModule::TempoModule(const std::string& path) : path_(path) {
  // RTLD_NOW resolves the module's functions here, so an unresolved one fails the load instead of
  // a later measurement.
  handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle_) throw std::runtime_error("cannot load " + path + ": " + dlError());
  // handle_ already owns the library, so a throw from here on unloads it although ~TempoModule
  // does not run.
  auto get = findSymbol<GetAudioProcessorFn>(handle_.get(), kGetAudioProcessorSymbol);
  if (get == nullptr)
    throw std::runtime_error(path + " does not export " + kGetAudioProcessorSymbol);
  create_ = findSymbol<CreateAudioProcessorFn>(handle_.get(), kCreateAudioProcessorSymbol);
  destroy_ = findSymbol<DestroyAudioProcessorFn>(handle_.get(), kDestroyAudioProcessorSymbol);
  if ((create_ == nullptr) != (destroy_ == nullptr)) {
    // One without the other cannot be used safely.
    create_ = nullptr;
    destroy_ = nullptr;
  }
  report_ = findSymbol<GetTempoReportFn>(handle_.get(), kGetTempoReportSymbol);  // optional
  processor_ = get();
  if (processor_ == nullptr)
    throw std::runtime_error(path + ": " + kGetAudioProcessorSymbol + " gave no processor");
}

// Destroying handle_ unloads the library; the processor and the function pointers handed out
// dangle from then on.
TempoModule::~TempoModule() = default;

std::vector<std::string> tempoModuleCandidates(const std::string& explicitPath,
                                               const std::string& exeDir) {
  std::vector<std::string> candidates;
  if (!explicitPath.empty()) candidates.push_back(explicitPath);
  // An empty exeDir would turn these into paths from the root, such as
  // /lib/libpulsewright-tempo.so.
  if (!exeDir.empty()) {
    candidates.push_back(exeDir + "/../lib/pulsewright/" + kTempoModuleFileName);
    candidates.push_back(exeDir + "/lib/" + kTempoModuleFileName);
    candidates.push_back(exeDir + "/../lib/" + kTempoModuleFileName);
  }
  return candidates;
}

std::unique_ptr<TempoModule> loadTempoModule(const std::string& explicitPath,
                                             const std::string& exeDir) {
  for (const std::string& candidate : tempoModuleCandidates(explicitPath, exeDir)) {
    try {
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
