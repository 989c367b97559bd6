#pragma once
// The render's audio engine (FFmpeg's filters and encoders, espeak-ng, the hundred-odd libraries
// they are built against) lives in a module of its own, libpulsewright-render.so, that the program
// loads the first time anything of audio_render.h or spoken_cues.h is called: a run that renders
// nothing, as nearly every command-line and page run is, never loads them.
//
// The module exports one function that hands back the engine's entry points. Both sides are
// built from this tree with the same compiler, so the entry points keep their C++ types.

#include <cstddef>
#include <cstdint>

#include "render/audio_render.h"
#include "render/spoken_cues.h"

namespace pulsewright::render {

// Where the module's log lines go: the program's log (levels as platform::LogLevel).
using RenderLogSink = void (*)(std::int32_t level, const char* text, std::size_t length);

struct RenderEngine {
  const char* (*fileExtension)(AudioFormat format);
  double (*sourceSeconds)(const std::string& path);
  double (*pieceSeconds)(const Piece& piece, double sourceSeconds);
  std::string (*stretchFilterName)();
  std::vector<FileOutcome> (*renderOutputs)(const std::vector<Piece>& pieces,
                                            const std::vector<double>& expectedSeconds,
                                            const std::vector<OutputFile>& outputs,
                                            const EncodeSettings& settings,
                                            const std::atomic<bool>& cancel,
                                            const RenderProgressSink& progress, unsigned threads);
  std::string (*cueText)(const std::string& language, int number, int count, double cadenceFrom,
                         double cadenceTo, int seconds);
  std::string (*cueUnavailableReason)();
  std::optional<CueAudio> (*speakCue)(const std::string& text, const std::string& language,
                                      std::string& reason);
};

// const RenderEngine* PulsewrightRenderEngine(RenderLogSink sink): the module's one export; the
// sink is kept for every later log line.
inline constexpr const char* kRenderEngineSymbol = "PulsewrightRenderEngine";
using RenderEngineFn = const RenderEngine* (*)(RenderLogSink sink);

// Where the program looks for the module, in order, given the folder of its executable.
std::vector<std::string> renderModuleCandidates(const std::string& exeDir);

}  // namespace pulsewright::render
