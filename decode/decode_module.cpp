// The decoder module's one entry point. FFmpeg, with the hundred-odd libraries it is built
// against, is linked into this module and not into the program, so that a run that decodes
// nothing (most command-line and console runs) never loads it; the program loads the module on
// its first decode (scan/decoder_module.h).
//
// The module's log lines go to the program's log through the sink passed with each call.

#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/log.h"
#include "scan/audio_decode.h"
#include "scan/decoder_module.h"

// Windows takes the export from exports.def instead.
#if defined(_WIN32)
#define PULSEWRIGHT_EXPORT extern "C"
#else
#define PULSEWRIGHT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

pulsewright::scan::DecodeLogSink logSink = nullptr;

}  // namespace

namespace pulsewright::platform {

// The module's own log: every line goes to the program's.
void writeLog(LogLevel level, std::string_view line) {
  const pulsewright::scan::DecodeLogSink sink = logSink;
  if (sink != nullptr) sink(static_cast<std::int32_t>(level), line.data(), line.size());
}

}  // namespace pulsewright::platform

PULSEWRIGHT_EXPORT std::int32_t PulsewrightDecodeToWorkFile(const char* source,
                                                            const char* destination,
                                                            pulsewright::scan::DecodeWatch* watch,
                                                            pulsewright::scan::DecodeLogSink sink) {
  using pulsewright::scan::DecodeOutcome;
  if (source == nullptr || destination == nullptr || watch == nullptr)
    return static_cast<std::int32_t>(DecodeOutcome::failed);
  logSink = sink;  // the program passes the same sink every time
  try {
    return static_cast<std::int32_t>(
        pulsewright::scan::decodeToWorkFile(source, destination, *watch));
  } catch (const std::exception& e) {
    pulsewright::platform::logError("decode of ", source, " failed: ", e.what());
  } catch (...) {
    pulsewright::platform::logError("decode of ", source, " failed");
  }
  return static_cast<std::int32_t>(DecodeOutcome::failed);
}
