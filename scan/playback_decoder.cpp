/*
 * Looks up the decoder module's three playback functions and wraps a stream opened through them in
 * an object that closes it when destroyed. An object is made only for a stream that did open, so
 * reading and closing need no checks of their own.
 */
#include "scan/playback_decoder.h"

#include "platform/log.h"
#include "scan/decoder_module.h"
#include "scan/playback_decode.h"

namespace pulsewright::scan {
namespace {

using OpenFn = void* (*)(const char*, double*, DecodeLogSink);
using ReadFn = std::int64_t (*)(void*, std::uint64_t, std::int16_t*, std::uint64_t);
using CloseFn = void (*)(void*);

struct Entries {
  OpenFn open = nullptr;
  ReadFn read = nullptr;
  CloseFn close = nullptr;
};

// The lookup runs once, on first use, and its result is kept for the life of the process, a failed
// one included.
const Entries& entries() {
  static const Entries found = [] {
    Entries e;
    // Converting an object pointer to a function pointer is how dlsym is meant to be used.
    e.open = reinterpret_cast<OpenFn>(decoderModuleSymbol(kOpenPlaybackSymbol));
    e.read = reinterpret_cast<ReadFn>(decoderModuleSymbol(kReadPlaybackSymbol));
    e.close = reinterpret_cast<CloseFn>(decoderModuleSymbol(kClosePlaybackSymbol));
    // All three or none: open can then test one pointer, and no stream is opened that could not be
    // read or closed.
    if (e.open == nullptr || e.read == nullptr || e.close == nullptr) e = Entries{};
    return e;
  }();
  return found;
}

}  // namespace

std::unique_ptr<PlaybackDecoder> PlaybackDecoder::open(const std::string& path) {
  const Entries& e = entries();
  if (e.open == nullptr) {
    platform::logWarning("playback of ", path, ": the decoder module cannot decode for playback");
    return nullptr;
  }
  double seconds = 0.0;
  void* stream = e.open(path.c_str(), &seconds, &platform::writeModuleLog);
  if (stream == nullptr) return nullptr;
  return std::make_unique<PlaybackDecoder>(OpenedByOpen{}, stream, seconds);
}

PlaybackDecoder::~PlaybackDecoder() { entries().close(stream_); }

std::int64_t PlaybackDecoder::read(std::uint64_t start, std::int16_t* out, std::size_t frames) {
  return entries().read(stream_, start, out, frames);
}

}  // namespace pulsewright::scan
