// The decoder module's one entry point. FFmpeg, with the hundred-odd libraries it is built
// against, is linked into this module and not into the program, so that a run that decodes
// nothing (most command-line and console runs) never loads it; the program loads the module on
// its first decode (scan/decoder_module.h).
//
// The module's log lines go to the program's log through the sink passed with each call.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include "platform/log.h"
#include "scan/audio_decode.h"
#include "scan/decoder_module.h"
#include "scan/playback_decode.h"

// Windows takes the export from exports.def instead.
#if defined(_WIN32)
#define PULSEWRIGHT_EXPORT extern "C"
#else
#define PULSEWRIGHT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Set by every call, and read by every log line, on the decoding workers at once.
std::atomic<pulsewright::scan::DecodeLogSink> logSink{nullptr};

}  // namespace

namespace pulsewright::platform {

// The module's own log: every line goes to the program's.
void writeLog(LogLevel level, std::string_view line) {
  const pulsewright::scan::DecodeLogSink sink = logSink.load(std::memory_order_acquire);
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
  logSink.store(sink, std::memory_order_release);  // the program passes the same sink every time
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

// Playback (scan/playback_decode.h): a stream is a PlaybackStream owned by the caller through
// open and close.
PULSEWRIGHT_EXPORT void* PulsewrightOpenPlayback(const char* source, double* seconds,
                                                 pulsewright::scan::DecodeLogSink sink) {
  if (source == nullptr || seconds == nullptr) return nullptr;
  logSink = sink;
  try {
    auto stream = std::make_unique<pulsewright::scan::PlaybackStream>(source);
    *seconds = stream->seconds();
    return stream.release();
  } catch (const std::exception& e) {
    pulsewright::platform::logWarning("playback of ", source, " failed: ", e.what());
  } catch (...) {
    pulsewright::platform::logWarning("playback of ", source, " failed");
  }
  return nullptr;
}

PULSEWRIGHT_EXPORT std::int64_t PulsewrightReadPlayback(void* stream, std::uint64_t start,
                                                        std::int16_t* out, std::uint64_t frames) {
  if (stream == nullptr || out == nullptr) return -1;
  try {
    return static_cast<std::int64_t>(static_cast<pulsewright::scan::PlaybackStream*>(stream)->read(
        start, out, static_cast<std::size_t>(frames)));
  } catch (const std::exception& e) {
    pulsewright::platform::logWarning("playback decode failed: ", e.what());
  }
  return -1;
}

PULSEWRIGHT_EXPORT void PulsewrightClosePlayback(void* stream) {
  // Made by PulsewrightOpenPlayback; owned again here to be freed.
  std::unique_ptr<pulsewright::scan::PlaybackStream> owned(
      static_cast<pulsewright::scan::PlaybackStream*>(stream));
}
