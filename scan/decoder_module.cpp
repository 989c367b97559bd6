#include "scan/decoder_module.h"

#include "platform/dynamic_library.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace pulsewright::scan {
namespace {

// The module stays loaded until the program ends: a decode may run on any worker at any time.
platform::DynamicLibrary loadModule() {
  for (const std::string& candidate : decoderModuleCandidates(platform::executableDir())) {
    platform::DynamicLibrary loaded(candidate);
    if (!loaded) {
      platform::logDebug("decoder module: ", loaded.error());
      continue;
    }
    if (loaded.symbol(kDecodeToWorkFileSymbol) != nullptr) {
      platform::logInfo("decoder module loaded from ", candidate);
      return loaded;
    }
    platform::logWarning("decoder module: ", candidate, " does not export ",
                         kDecodeToWorkFileSymbol);
  }
  platform::logError("no decoder module found: audio files cannot be decoded");
  return {};
}

DecodeToWorkFileFn loadDecoder() {
  // Converting an object pointer to a function pointer is how a module's symbol is used.
  return reinterpret_cast<DecodeToWorkFileFn>(decoderModuleSymbol(kDecodeToWorkFileSymbol));
}

}  // namespace

void* decoderModuleSymbol(const char* name) {
  static const platform::DynamicLibrary module = loadModule();  // once, whichever thread first
  if (!module) return nullptr;
  void* symbol = module.symbol(name);
  if (symbol == nullptr) platform::logWarning("decoder module: no ", name);
  return symbol;
}

std::vector<std::string> decoderModuleCandidates(const std::string& exeDir) {
  std::vector<std::string> candidates = platform::moduleCandidates(exeDir, kDecoderModuleName);
#ifdef PULSEWRIGHT_DECODER_MODULE_BUILT
  candidates.emplace_back(
      PULSEWRIGHT_DECODER_MODULE_BUILT);  // tests and benchmarks of this build tree
#endif
  return candidates;
}

DecodeOutcome decodeToWorkFile(const std::string& source, const std::string& destination,
                               DecodeWatch& watch) {
  static const DecodeToWorkFileFn decode = loadDecoder();  // once, whichever thread comes first
  if (decode == nullptr) {
    platform::logWarning("decode of ", source, " failed: the decoder module is not installed");
    return DecodeOutcome::failed;
  }
  const std::int32_t outcome =
      decode(source.c_str(), destination.c_str(), &watch, &platform::writeModuleLog);
  switch (outcome) {
    case static_cast<std::int32_t>(DecodeOutcome::finished): return DecodeOutcome::finished;
    case static_cast<std::int32_t>(DecodeOutcome::stopped): return DecodeOutcome::stopped;
    case static_cast<std::int32_t>(DecodeOutcome::protectedAudio):
      return DecodeOutcome::protectedAudio;
    default: return DecodeOutcome::failed;
  }
}

}  // namespace pulsewright::scan
