#pragma once
// decodeToWorkFile (audio_decode.h) lives in a module of its own, libpulsewright-decode.so
// (pulsewright-decode.dll on Windows), which
// holds FFmpeg: the program loads it on its first decode, so that a run that decodes nothing
// never maps FFmpeg and the hundred-odd libraries it is built against (they cost a command-line
// run some 0.09 CPU-s at start). In the program, decodeToWorkFile loads the module (once, on
// any thread) and calls it; when the module cannot be loaded every decode fails, with the reason
// in the log.
//
// The module is looked for where the tempo module is (platform::moduleCandidates: on Linux
// <exeDir>/../lib/pulsewright/, <exeDir>/lib/ and <exeDir>/../lib/; on Windows beside the
// program), then where this build tree puts it.
//
// The module's entry point:
//   extern "C" std::int32_t PulsewrightDecodeToWorkFile(const char* source, const char* destination,
//                                                       DecodeWatch* watch, DecodeLogSink sink);
// returns a DecodeOutcome; its log lines go to sink.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/audio_decode.h"

namespace pulsewright::scan {

using DecodeLogSink = void (*)(std::int32_t level, const char* text, std::size_t length);
using DecodeToWorkFileFn = std::int32_t (*)(const char*, const char*, DecodeWatch*, DecodeLogSink);
// The module's base name; its file name is the system's (platform::moduleFileName):
// libpulsewright-decode.so, pulsewright-decode.dll.
inline constexpr const char* kDecoderModuleName = "pulsewright-decode";
inline constexpr const char* kDecodeToWorkFileSymbol = "PulsewrightDecodeToWorkFile";

// A symbol of the module, loading it on the first call (any thread); null when the module or the
// symbol is missing (an older module has no playback).
void* decoderModuleSymbol(const char* name);

// Where the module is looked for, in order.
std::vector<std::string> decoderModuleCandidates(const std::string& exeDir);

}  // namespace pulsewright::scan
