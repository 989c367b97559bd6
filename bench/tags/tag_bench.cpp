// Tag reading and writing per file: what the folder scan pays for the tag tempo on top of the tag
// record, and what writing a tempo tag costs (a working copy, the write, the read-back, the
// rename) for a four-minute MP3 and WMA, and what refusing a zero-filled 1 GiB ".mp3" (a
// preallocated partial download, a hole in the file system) costs.
//
//   tag_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scan/tag_tempo.h"
#include "scan/track_tags.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;

// A four-minute tone with a few tags and a TBPM frame (ffmpeg writes ID3v2.4), made once.
const std::string& sample(const std::string& kind) {
  static const fs::path folder = [] {
    fs::path made = fs::temp_directory_path() / "pulsewright-tag-bench";
    fs::create_directories(made);
    return made;
  }();
  static std::string mp3;
  static std::string wma;
  std::string& path = kind == "mp3" ? mp3 : wma;
  if (path.empty()) {
    path = (folder / ("sample." + kind)).string();
    const std::string codec = kind == "mp3" ? "-c:a libmp3lame -b:a 128k" : "-c:a wmav2 -b:a 128k";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=240 -ac 2 " + codec +
        " -metadata artist=Bench -metadata title=Tone -metadata TBPM=128 " + path;
    if (std::system(command.c_str()) != 0) std::abort();
  }
  return path;
}

void BM_ReadTrackTags(benchmark::State& state, const char* kind) {
  const TagLibReader reader;
  const std::string& path = sample(kind);
  for (auto _ : state) benchmark::DoNotOptimize(reader.readTrackTags(path, false));
}

const std::string& zeroFile() {
  static const std::string path = [] {
    const fs::path made = fs::temp_directory_path() / "pulsewright-tag-bench" / "zeros.mp3";
    fs::create_directories(made.parent_path());
    { std::ofstream(made, std::ios::binary | std::ios::trunc); }
    fs::resize_file(made, std::uintmax_t{1} << 30);
    return made.string();
  }();
  return path;
}

void BM_RefuseZeroFile(benchmark::State& state) {
  const TagLibReader reader;
  const std::string& path = zeroFile();
  for (auto _ : state) {
    if (!reader.readTrackTags(path, true).empty()) state.SkipWithError("read as audio");
    benchmark::DoNotOptimize(readTagTempo(path));
  }
}

void BM_ReadTagTempo(benchmark::State& state, const char* kind) {
  const std::string& path = sample(kind);
  for (auto _ : state) benchmark::DoNotOptimize(readTagTempo(path));
}

void BM_WriteTagTempo(benchmark::State& state, const char* kind) {
  const std::string& path = sample(kind);
  double bpm = 100;
  for (auto _ : state) {
    bpm = bpm >= 200 ? 100 : bpm + 1;
    if (writeTagTempo(path, bpm).outcome != TagWriteOutcome::written)
      state.SkipWithError("write failed");
  }
}

BENCHMARK_CAPTURE(BM_ReadTrackTags, mp3, "mp3")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadTagTempo, mp3, "mp3")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteTagTempo, mp3, "mp3")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseZeroFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTrackTags, wma, "wma")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadTagTempo, wma, "wma")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteTagTempo, wma, "wma")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pulsewright::scan

BENCHMARK_MAIN();
