// The folder walk of a scan over many small MP3s in nested folders, with the real tag reader and
// tag tempo: the walk reading each file's tags itself as it comes to it (the reference, as the
// scan did before) against today's walk with tags read ahead on several threads, in the same
// run, on the same tree. Records go to a sink that keeps nothing, so the page's side is left out.
//
//   scan_bench --mp3 FILE [--files 20000] [--dir DIR] [--readers 8]
//
// Make the MP3 with, e.g., ffmpeg -f lavfi -i sine=d=1 -metadata artist=A -metadata TBPM=128 one.mp3

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "scan/folder_scan.h"
#include "scan/tag_tempo.h"
#include "scan/track_tags.h"

namespace {

namespace fs = std::filesystem;
using namespace pulsewright;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 100 files a folder, 10 folders an artist.
void makeTree(const fs::path& root, const fs::path& mp3, int files) {
  for (int i = 0; i < files; ++i) {
    const fs::path folder =
        root / ("Artist " + std::to_string(i / 1000)) / ("Album " + std::to_string(i / 100 % 10));
    if (i % 100 == 0) fs::create_directories(folder);
    fs::copy_file(mp3, folder / (std::to_string(i) + " - Title.mp3"));
  }
}

class NoTags final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string&, bool) const override { return {}; }
};

void walk(const char* label, const fs::path& root, std::size_t readers, bool readTags = true) {
  scan::TagLibReader tagLib;
  NoTags noTags;
  const core::TagReader& tags = readTags ? static_cast<const core::TagReader&>(tagLib) : noTags;
  std::size_t records = 0;
  scan::FolderWalk folderWalk(scan::FolderWalkServices{
      tags, [](const std::string&) { return std::string(); }, [] { return false; },
      [&records](const std::string&) {
        ++records;
        return true;
      },
      [readTags](const std::string& path) {
        return readTags ? scan::readTagTempo(path) : std::nullopt;
      },
      core::FormatScope::all, readers});
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  folderWalk.runFolderScan("|p" + root.string() + "|s1");
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  %-40s %6zu files  wall %7.2f s  CPU %7.2f s  %8.0f files/s\n", label, records,
              wall, cpuSeconds() - cpuStart, static_cast<double>(records) / wall);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path mp3;
  fs::path dir = fs::temp_directory_path();
  int files = 20000;
  std::size_t readers = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--mp3") mp3 = argv[i + 1];
    else if (option == "--files") files = std::stoi(argv[i + 1]);
    else if (option == "--dir") dir = argv[i + 1];
    else if (option == "--readers") readers = std::stoul(argv[i + 1]);
  }
  if (mp3.empty()) {
    std::fprintf(stderr, "usage: scan_bench --mp3 FILE [--files N] [--dir DIR] [--readers N]\n");
    return 2;
  }
  const fs::path root = dir / "pulsewright-scan-bench";
  fs::remove_all(root);
  makeTree(root, mp3, files);
  std::printf("%d copies of %s in %s\n", files, mp3.c_str(), root.c_str());
  // Each walk twice, the second with the files in the page cache as the first left them.
  for (int round = 0; round < 2; ++round) {
    walk("the walk alone, no tags read (the floor)", root, 0, false);
    walk("each file read by the walk (before)", root, 0);
    walk(("tags read ahead, " + std::to_string(readers) + " readers (today)").c_str(), root,
         readers);
  }
  fs::remove_all(root);
  return 0;
}
