// The render module's one export (render/render_module.h). The engine's sources are built into
// this module and not into the program; its log lines go to the program's log through the sink
// given when the program loads it.

#include <atomic>
#include <string_view>

#include "platform/log.h"
#include "render/render_module.h"

namespace {

std::atomic<pulsewright::render::RenderLogSink> logSink{nullptr};

}  // namespace

namespace pulsewright::platform {

// The module's own log: every line goes to the program's.
void writeLog(LogLevel level, std::string_view line) {
  const pulsewright::render::RenderLogSink sink = logSink.load(std::memory_order_acquire);
  if (sink != nullptr) sink(static_cast<std::int32_t>(level), line.data(), line.size());
}

}  // namespace pulsewright::platform

extern "C" __attribute__((visibility("default"))) const pulsewright::render::RenderEngine*
PulsewrightRenderEngine(pulsewright::render::RenderLogSink sink) {
  namespace render = pulsewright::render;
  logSink.store(sink, std::memory_order_release);
  static const render::RenderEngine engine{
      &render::fileExtension,        &render::sourceSeconds, &render::pieceSeconds,
      &render::stretchFilterName,    &render::renderOutputs, &render::cueText,
      &render::cueUnavailableReason, &render::speakCue};
  return &engine;
}
