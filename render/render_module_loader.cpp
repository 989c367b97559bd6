// The program's side of the render module (render/render_module.h): the functions of
// audio_render.h and spoken_cues.h, each handing over to the module, which is loaded on the first
// call and stays loaded until the program ends (a render may run on any worker at any time).

#include <stdexcept>

#include "platform/dynamic_library.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "render/render_module.h"

namespace pulsewright::render {
namespace {

struct LoadedEngine {
  platform::DynamicLibrary module;
  const RenderEngine* engine = nullptr;
  std::string missing;  // why there is no engine, for the user
};

LoadedEngine loadEngine() {
  LoadedEngine loaded;
  for (const std::string& candidate : renderModuleCandidates(platform::executableDir())) {
    // Never unloaded: espeak-ng and FFmpeg keep process-wide state inside the module, which
    // must stay mapped through the program's exit (and its leak checks).
    platform::DynamicLibrary module(candidate,
                                    platform::DynamicLibrary::Lifetime::untilProcessEnds);
    if (!module) {
      platform::logDebug("render module: ", module.error());
      continue;
    }
    // Converting an object pointer to a function pointer is how a module's symbol is used.
    const auto entry = reinterpret_cast<RenderEngineFn>(module.symbol(kRenderEngineSymbol));
    if (entry == nullptr) {
      platform::logWarning("render module: ", candidate, " does not export ", kRenderEngineSymbol);
      continue;
    }
    platform::logInfo("render module loaded from ", candidate);
    loaded.engine = entry(&platform::writeModuleLog);
    loaded.module = std::move(module);
    return loaded;
  }
  loaded.missing = "the workout render is not installed (" +
                   platform::moduleFileName("pulsewright-render") + " was not found)";
  platform::logError(loaded.missing);
  return loaded;
}

const LoadedEngine& loaded() {
  static const LoadedEngine engine = loadEngine();  // once, whichever thread comes first
  return engine;
}

// The engine, or a failure that says it is not installed.
const RenderEngine& engine() {
  const LoadedEngine& module = loaded();
  if (module.engine == nullptr) throw std::runtime_error(module.missing);
  return *module.engine;
}

}  // namespace

std::vector<std::string> renderModuleCandidates(const std::string& exeDir) {
  const std::string file = platform::moduleFileName("pulsewright-render");
  std::vector<std::string> candidates;
  if (!exeDir.empty()) {
    candidates.push_back(exeDir + "/../lib/pulsewright/" + file);
    candidates.push_back(exeDir + "/lib/" + file);
    candidates.push_back(exeDir + "/../lib/" + file);
  }
#ifdef PULSEWRIGHT_RENDER_MODULE_BUILT
  candidates.emplace_back(PULSEWRIGHT_RENDER_MODULE_BUILT);  // tests of this build tree
#endif
  return candidates;
}

const char* fileExtension(AudioFormat format) { return engine().fileExtension(format); }

double sourceSeconds(const std::string& path) { return engine().sourceSeconds(path); }

double pieceSeconds(const Piece& piece, double sourceSeconds) {
  return engine().pieceSeconds(piece, sourceSeconds);
}

std::string stretchFilterName() {
  const LoadedEngine& module = loaded();
  return module.engine != nullptr ? module.engine->stretchFilterName() : "none";
}

std::vector<FileOutcome> renderOutputs(const std::vector<Piece>& pieces,
                                       const std::vector<double>& expectedSeconds,
                                       const std::vector<OutputFile>& outputs,
                                       const EncodeSettings& settings,
                                       const std::atomic<bool>& cancel,
                                       const RenderProgressSink& progress, unsigned threads) {
  const LoadedEngine& module = loaded();
  if (module.engine != nullptr)
    return module.engine->renderOutputs(pieces, expectedSeconds, outputs, settings, cancel,
                                        progress, threads);
  std::vector<FileOutcome> outcomes(outputs.size());
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    outcomes[o].path = outputs[o].path;
    outcomes[o].error = module.missing;
  }
  return outcomes;
}

std::string cueText(const std::string& language, int number, int count, double cadenceFrom,
                    double cadenceTo, int seconds) {
  return engine().cueText(language, number, count, cadenceFrom, cadenceTo, seconds);
}

std::string cueUnavailableReason() {
  const LoadedEngine& module = loaded();
  return module.engine != nullptr ? module.engine->cueUnavailableReason() : module.missing;
}

std::optional<CueAudio> speakCue(const std::string& text, const std::string& language,
                                 std::string& reason) {
  const LoadedEngine& module = loaded();
  if (module.engine != nullptr) return module.engine->speakCue(text, language, reason);
  reason = module.missing;
  return std::nullopt;
}

}  // namespace pulsewright::render
