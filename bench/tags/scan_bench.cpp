// The folder walk of a scan over many small MP3s in nested folders, with the real tag reader and
// tag tempo, against two references in the same run, on the same tree: the walk reading each
// file's tags itself as it comes to it, and each file read as the scan read it before it opened
// files once (every check and each of two TagLib parses, tags then tag tempo, on an open of its
// own; TagLib's own file stream, which opens read-write where it can). Records go to a sink that
// keeps nothing, so the page's side is left out. Read calls per file come from /proc/self/io.
//
//   scan_bench --mp3 FILE [--files 20000] [--dir DIR] [--readers 8] [--links]
//
// --links: the tree holds hard links to FILE rather than copies (for 100,000 files on tmpfs).
//
// Make the MP3 with, e.g., ffmpeg -f lavfi -i sine=d=1 -metadata artist=A -metadata TBPM=128 one.mp3

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include "core/field_record.h"
#include "scan/asf_header_check.h"
#include "scan/folder_scan.h"
#include "scan/leading_id3v2.h"
#include "scan/mpeg_content.h"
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

// Read system calls of this process so far.
long long readCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return 0;
}

// 100 files a folder, 10 folders an artist.
void makeTree(const fs::path& root, const fs::path& mp3, int files, bool links) {
  for (int i = 0; i < files; ++i) {
    const fs::path folder =
        root / ("Artist " + std::to_string(i / 1000)) / ("Album " + std::to_string(i / 100 % 10));
    if (i % 100 == 0) fs::create_directories(folder);
    const fs::path file = folder / (std::to_string(i) + " - Title.mp3");
    if (links) {
      fs::create_hard_link(mp3, file);
    } else {
      fs::copy_file(mp3, file);
    }
  }
}

class NoTags final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string&, bool) const override { return {}; }
};

// An MP3 read as the scan read it before: the damaged-header check, the leading tags' measure
// and the content check each open the file; TagLib opens it for the tags and again, after a
// second content check, for the tag tempo.
class SeparateReads final : public core::TagReader {
 public:
  std::string readTrackTags(const std::string& path, bool) const override {
    if (!scan::asfTagObjectsFit(path)) return {};
    scan::measureLeadingId3v2(path);
    if (!contentIsAudio(path)) return {};
    TagLib::FileRef file(path.c_str(), false);
    if (file.isNull() || file.tag() == nullptr) return {};
    return core::FieldWriter()
        .add('a', file.tag()->artist().to8Bit(true))
        .add('t', file.tag()->title().to8Bit(true))
        .add('y', std::to_string(file.tag()->year()))
        .add('g', file.tag()->genre().to8Bit(true))
        .text();
  }
  ScannedTags readScannedTags(const std::string& path) const override {
    ScannedTags scanned{readTrackTags(path, false), std::nullopt};
    if (!contentIsAudio(path)) return scanned;
    TagLib::MPEG::File file(path.c_str(), false);
    TagLib::ID3v2::Tag* tag = file.isValid() ? file.ID3v2Tag(false) : nullptr;
    if (tag == nullptr) return scanned;
    const auto& frames = tag->frameListMap();
    if (const auto it = frames.find("TBPM"); it != frames.end() && !it->second.isEmpty())
      scanned.tagTempo = scan::parseTagTempo(it->second.front()->toString().to8Bit(true));
    return scanned;
  }

 private:
  // The content check opened the file twice: its own stream, and the leading tags' measure.
  static bool contentIsAudio(const std::string& path) {
    scan::measureLeadingId3v2(path, 0);
    return scan::inspectMpegFile(path) == scan::MpegContent::audio;
  }
};

enum class Reading { none, separate, once };

void walk(const char* label, const fs::path& root, std::size_t readers, Reading reading) {
  scan::TagLibReader tagLib;
  SeparateReads separate;
  NoTags noTags;
  const core::TagReader& tags =
      reading == Reading::once       ? static_cast<const core::TagReader&>(tagLib)
      : reading == Reading::separate ? static_cast<const core::TagReader&>(separate)
                                     : noTags;
  std::size_t records = 0;
  scan::FolderWalk folderWalk(scan::FolderWalkServices{
      tags, [](const std::string&) { return std::string(); }, [] { return false; },
      [&records](const std::string&) {
        ++records;
        return true;
      },
      reading != Reading::none, core::FormatScope::all, readers});
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  const long long readsStart = readCalls();
  folderWalk.runFolderScan("|p" + root.string() + "|s1");
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  %-52s %6zu files  wall %7.2f s  CPU %7.2f s  %8.0f files/s  %5.1f reads/file\n",
              label, records, wall, cpuSeconds() - cpuStart, static_cast<double>(records) / wall,
              static_cast<double>(readCalls() - readsStart) / static_cast<double>(records));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path mp3;
  fs::path dir = fs::temp_directory_path();
  int files = 20000;
  std::size_t readers = 8;
  bool links = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--links") links = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--mp3") mp3 = argv[i + 1];
    else if (option == "--files") files = std::stoi(argv[i + 1]);
    else if (option == "--dir") dir = argv[i + 1];
    else if (option == "--readers") readers = std::stoul(argv[i + 1]);
  }
  if (mp3.empty()) {
    std::fprintf(stderr,
                 "usage: scan_bench --mp3 FILE [--files N] [--dir DIR] [--readers N] [--links]\n");
    return 2;
  }
  const fs::path root = dir / "pulsewright-scan-bench";
  fs::remove_all(root);
  makeTree(root, mp3, files, links);
  std::printf("%d copies of %s in %s\n", files, mp3.c_str(), root.c_str());
  // Each walk twice, the second with the files in the page cache as the first left them.
  const std::string ahead = std::to_string(readers) + " readers";
  for (int round = 0; round < 2; ++round) {
    walk("the walk alone, no tags read (the floor)", root, 0, Reading::none);
    walk("read as before, by the walk (reference)", root, 0, Reading::separate);
    walk(("read as before, " + ahead + " (reference)").c_str(), root, readers, Reading::separate);
    walk("one open and one parse, by the walk", root, 0, Reading::once);
    walk(("one open and one parse, " + ahead + " (today)").c_str(), root, readers, Reading::once);
  }
  fs::remove_all(root);
  return 0;
}
