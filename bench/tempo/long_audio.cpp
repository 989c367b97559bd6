/*
 * Synthesises one loop of a groove in memory and repeats it, as 16-bit samples behind a hand-built
 * WAV header, until the asked length is reached. The loop is made once per file and the output
 * goes out in blocks, so memory use does not depend on the length. The data is written under a
 * temporary name and renamed at the end, which lets an existing file be taken as complete.
 */
#include "bench/tempo/long_audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tempo_api/work_file_format.h"

namespace pulsewright::bench {
namespace {

namespace fs = std::filesystem;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int kRate = tempo_api::kWorkSampleRate;
// The groove repeats every this many beats (each hi-hat its own noise): long enough that no two
// neighbouring stretches are alike sample for sample.
constexpr int kLoopBeats = 48;

// Low byte first, as WAV requires, whatever the byte order of the machine: 0x1234 is stored as 34
// 12.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string header(std::uint32_t dataBytes) {
  std::string h = "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file: the other 36 header bytes plus the
  // data.
  put32(h, 36 + dataBytes);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, 1);
  put32(h, kRate);
  put32(h, kRate * 2);
  put16(h, 2);
  put16(h, 16);
  h += "data";
  put32(h, dataBytes);
  return h;
}

// One loop of the groove.
std::vector<float> grooveLoop() {
  const double beatSeconds = 60.0 / kLongAudioBpm;
  // 48 beats of 0.6 s are 28.8 s, which at 22050 Hz makes 635040 samples.
  std::vector<float> loop(static_cast<std::size_t>(std::llround(kLoopBeats * beatSeconds * kRate)),
                          0.0f);
  // The fixed seed keeps the noise the same from run to run.
  std::mt19937 random(2026);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  const auto hatLength = static_cast<std::size_t>(0.04 * kRate);
  for (int eighth = 0; eighth < 2 * kLoopBeats; ++eighth) {
    const auto at = static_cast<std::size_t>(std::llround(0.5 * eighth * beatSeconds * kRate));
    float previous = 0.0f;
    for (std::size_t i = 0; i < hatLength && at + i < loop.size(); ++i) {
      const float white = uniform(random);
      const double t = static_cast<double>(i) / kRate;
      // The difference between neighbouring noise samples weakens the low frequencies, which
      // leaves the hiss of a hi-hat clear of the bass; the exponential makes it die away within
      // the 40 ms.
      loop[at + i] += 0.3f * (white - previous) * static_cast<float>(std::exp(-t / 0.01));
      previous = white;
    }
  }
  // A2, D3, G2, C3, E2, F2: every neighbour a different pitch class; 30 ms fades so that the
  // changes make barely any onset of their own.
  static constexpr double kNotes[] = {110.0, 146.83, 98.0, 130.81, 82.41, 87.31};
  // The six notes divide the 48 beats evenly, so the loop ends on F2 and restarts on A2, a change
  // of note like any other.
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto note = static_cast<std::size_t>(t / beatSeconds);
    const double hz = kNotes[note % std::size(kNotes)];
    const double into = t - static_cast<double>(note) * beatSeconds;
    const double envelope =
        std::max(0.0, std::min({1.0, into / 0.03, (beatSeconds - into) / 0.03}));
    loop[i] += static_cast<float>(
        0.01 * envelope * (std::sin(kTwoPi * hz * t) + 0.5 * std::sin(kTwoPi * 2.0 * hz * t)));
  }
  return loop;
}

}  // namespace

bool writeLongAudio(const fs::path& path, double minutes) {
  std::error_code error;
  if (fs::exists(path, error)) return true;
  const auto samples = static_cast<std::uint64_t>(minutes * 60.0 * kRate);
  const std::uint64_t bytes = 2 * samples;
  // The header's size fields have 32 bits, and the larger one must hold the data plus 36.
  if (bytes > 0xFFFFFFFFull - 36) return false;
  const fs::path partial = path.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << header(static_cast<std::uint32_t>(bytes));
    const std::vector<float> loop = grooveLoop();
    std::string block;
    for (std::uint64_t i = 0; i < samples; ++i) {
      const float v = std::clamp(loop[i % loop.size()], -1.0f, 1.0f);
      put16(block,
            static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))));
      // Written out about every mebibyte, so a three-hour file never sits in memory whole.
      if (block.size() >= (1u << 20)) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        block.clear();
      }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out.flush()) return false;
  }
  // The stream is closed by now. A run that stops earlier leaves only the .part file, which the
  // check at the top does not accept.
  fs::rename(partial, path, error);
  return !error;
}

}  // namespace pulsewright::bench
