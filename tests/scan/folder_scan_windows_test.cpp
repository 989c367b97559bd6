// The folder scan on Windows: names travel as UTF-16 from the system and as UTF-8 in the records,
// whatever the ANSI code page holds, and a file system that ignores case gives lower-cased names.
// Also where the modules are looked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/utf8_path.h"
#include "scan/decoder_module.h"
#include "scan/folder_scan.h"
#include "scan/tempo_module.h"
#include "tests/scan/folder_scan_test_support.h"
#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Not one of these characters is in a Western ANSI code page; the emoji is beyond UTF-16's
// first plane (a surrogate pair).
const std::string kFolder = "Zoë – 日本の曲 🎵";
const std::string kFolderLowered = "zoë – 日本の曲 🎵";

void writeUtf8Named(const fs::path& folder, const std::string& relative) {
  test::writeFile(folder / platform::utf8Path(relative), "data");
}

TEST(FolderScanWindows, NamesOutsideTheAnsiCodePageAreReportedAsTheirExactUtf8) {
  TempDir music;
  writeUtf8Named(music.path(), kFolder + "/01 Überall – 日本の曲 🎵.MP3");
  writeUtf8Named(music.path(), kFolder + "/Ω sub/Ünïcödé 🎵.wma");
  writeUtf8Named(music.path(), "plain.mp3");
  writeUtf8Named(music.path(), kFolder + "/not audio 🎵.txt");
  ScanHost host;
  const std::vector<PageCall> calls = scan(host, "|p" + music.str() + "|s1");
  std::vector<Reported> files = reportedFiles(calls);
  std::sort(files.begin(), files.end());
  // Only ASCII letters are lowered (the file system ignores case, so the lowered name is the
  // same file); every other character comes back as it was made.
  const std::string folder = music.str() + "\\" + kFolderLowered;
  // "Ω" and "Ü" are no ASCII letters: they keep their case.
  std::vector<Reported> expected = {{folder, "01 Überall – 日本の曲 🎵.mp3"},
                                    {folder + "\\Ω sub", "Ünïcödé 🎵.wma"},
                                    {music.str(), "plain.mp3"}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (PageCall{"onFileScanDone", "|x0|d0"}));

  // Each reported path names the file it came from.
  for (const Reported& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_TRUE(fs::is_regular_file(platform::utf8Path(file.folder + "\\" + file.name)));
  }
}

TEST(FolderScanWindows, AUnicodeFileGivenAloneKeepsItsNameAndFolder) {
  TempDir music;
  writeUtf8Named(music.path(), kFolder + "/Song 🎵.WMA");
  ScanHost host;
  const std::string folder = music.str() + "\\" + kFolder;
  const std::vector<PageCall> calls = scan(host, "|p" + folder + "\\Song 🎵.WMA|s0");
  EXPECT_EQ(reportedFiles(calls), (std::vector<Reported>{{folder, "Song 🎵.WMA"}}));
}

TEST(FolderScanWindows, AMissingUnicodeFolderIsNamedInTheClosing) {
  TempDir music;
  ScanHost host;
  const std::string missing = music.str() + "\\" + kFolder;
  const std::vector<PageCall> calls = scan(host, "|p" + missing + "|s1");
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(reportedFiles(calls).empty());
  const std::string& closing = calls.back().text;
  EXPECT_EQ(closing.rfind("|x0|d1|D" + missing + "\t", 0), 0u) << closing;
}

TEST(ModulePlacesWindows, TheDllsAreLookedForBesideTheProgram) {
  EXPECT_EQ(tempoModuleCandidates("", "C:\\Program Files\\Pulsewright"),
            (std::vector<std::string>{"C:\\Program Files\\Pulsewright\\pulsewright-tempo.dll"}));
  EXPECT_EQ(tempoModuleCandidates("D:\\other.dll", "C:\\P\\").front(), "D:\\other.dll");
  EXPECT_EQ(tempoModuleCandidates("D:\\other.dll", "C:\\P\\").back(),
            "C:\\P\\pulsewright-tempo.dll");
  const std::vector<std::string> decoder =
      decoderModuleCandidates("C:\\Program Files\\Pulsewright");
  ASSERT_GE(decoder.size(), 1u);
  EXPECT_EQ(decoder.front(), "C:\\Program Files\\Pulsewright\\pulsewright-decode.dll");
}

}  // namespace
}  // namespace pulsewright::scan
