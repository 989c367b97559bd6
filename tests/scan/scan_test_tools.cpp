// The parts of the scan tests' support that run Linux's tools (ffmpeg, python with mutagen) or
// need child processes: not built for Windows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::test {

std::string tagTool(const std::string& arguments) {
  return outputOf(std::string("/usr/bin/python3 ") + PULSEWRIGHT_TAG_TOOL + " " + arguments);
}

void PlainTrackTest::SetUpTestSuite() {
  source_ = std::make_unique<TempDir>();
  makeDrumTrack(*source_ / "plain.mp3", 120, 2, "-c:a libmp3lame -b:a 64k -id3v2_version 0");
  makeDrumTrack(*source_ / "plain.wma", 120, 2, "-c:a wmav2 -b:a 64k");
}

std::vector<std::string> plantWorkFiles(const std::filesystem::path& folder) {
  const std::string ended = std::to_string(endedProcessId());
  const std::string running = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> leftovers = {
      ".pulsewright-tag-" + ended + "-Ab12Cd",
      ".pulsewright-partial-" + ended + "-song.mp3.Ab12Cd",
      ".pulsewright-partial-" + ended + "-Run.m3u8.zz9ZZ9",
      ".pulsewright-tag-Zz9Yy8",
      ".pulsewright-Qq1Ww2",
  };
  std::vector<std::string> keep = {
      ".pulsewright-tag-" + running + "-Ab12Cd",
      ".pulsewright-tag-" + self + "-Ab12Cd",
      ".pulsewright-tag-Rr3Tt4",  // unnamed, but written a moment ago
      ".pulsewright-tag-notes",
      "pulsewright-tag-" + ended + "-Ab12Cd",
      ".pulsewright-tag-" + ended + "-Ab12Cd.mp3",
  };
  for (const std::string& name : leftovers) writeFile(folder / name, std::string(2000, 'L'));
  for (const std::string& name : keep) writeFile(folder / name, "the user's");
  // The unnamed leftovers of earlier versions: untouched for two hours.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(folder / ".pulsewright-tag-Zz9Yy8", old);
  std::filesystem::last_write_time(folder / ".pulsewright-Qq1Ww2", old);
  return keep;
}

void makeDrumTrack(const std::filesystem::path& file, double bpm, double seconds,
                   const std::string& codec, const Metadata& metadata) {
  char beat[32];
  std::snprintf(beat, sizeof beat, "%.6f", 60.0 / bpm);
  const std::string b = beat;
  // Kick: a decaying low sine on every beat. Snare: a noise burst on the second half of each
  // two-beat span. Hi-hat: a short quiet noise tick on every eighth.
  const std::string expression = "0.8*sin(2*PI*55*t)*exp(-25*mod(t," + b +
                                 "))"
                                 " + 0.5*(random(0)*2-1)*exp(-40*mod(t-" +
                                 b + ",2*" + b + "))*gte(mod(t,2*" + b + ")," + b +
                                 ")"
                                 " + 0.15*(random(1)*2-1)*exp(-90*mod(t," +
                                 b + "/2))";
  std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='" + expression +
                        "':s=44100:d=" + std::to_string(seconds) + "\" -ac 2 " + codec;
  for (const auto& [key, value] : metadata)
    command += " -metadata " + shellQuote(key + "=" + value);
  ASSERT_EQ(runCachedGenerator(command, file), 0) << command << " " << file;
}

}  // namespace pulsewright::test
