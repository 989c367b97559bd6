// pulsewright-qm-tempo FILE.wav: the Queen Mary DSP library's tempo tracker as a peer for the tempo
// benchmark. Reads a 16-bit PCM WAV (the work-file format), computes the complex-domain onset
// detection function, runs TempoTrackV2 (beat period, then beats) and prints "bpm X" where X is
// 60 / the mean beat interval, taken over the intervals within 10 % of the median interval (the
// median alone is quantised to whole detection-function steps).

#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

bool readWav16(const char* path, std::vector<double>& samples, int& rate, int& channels) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
  };
  std::size_t at = 12;
  bool haveFormat = false;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = le32(at + 4);
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
      channels = bytes[at + 10] | (bytes[at + 11] << 8);
      rate = static_cast<int>(le32(at + 12));
      int bits = bytes[at + 22] | (bytes[at + 23] << 8);
      if (bits != 16 || channels < 1) return false;
      haveFormat = true;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0 && haveFormat) {
      std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + size);
      for (std::size_t p = at + 8; p + 2 * channels <= end; p += 2 * channels) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) {
          sum +=
              static_cast<std::int16_t>(bytes[p + 2 * c] | (bytes[p + 2 * c + 1] << 8)) / 32768.0;
        }
        samples.push_back(sum / channels);
      }
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pulsewright-qm-tempo FILE.wav\n");
    return 2;
  }
  std::vector<double> samples;
  int rate = 0;
  int channels = 0;
  if (!readWav16(argv[1], samples, rate, channels)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // The settings of the library's own beat tracker: a step of about 11.6 ms, a window of two steps.
  const unsigned step = static_cast<unsigned>(rate) * 512u / 44100u;
  DFConfig config{};
  config.stepSize = step;
  config.frameLength = 2 * step;
  config.DFType = DF_COMPLEXSD;
  config.dbRise = 3;
  config.adaptiveWhitening = false;
  config.whiteningRelaxCoeff = -1;
  config.whiteningFloor = -1;
  DetectionFunction detection(config);
  std::vector<double> df;
  std::vector<double> frame(config.frameLength, 0.0);
  for (std::size_t start = 0; start + config.frameLength <= samples.size(); start += step) {
    std::copy(samples.begin() + static_cast<long>(start),
              samples.begin() + static_cast<long>(start + config.frameLength), frame.begin());
    df.push_back(detection.processTimeDomain(frame.data()));
  }
  if (df.size() < 3) {
    std::printf("bpm 0\n");
    return 0;
  }
  // The library's tracker skips the first two values of the detection function.
  std::vector<double> trimmed(df.begin() + 2, df.end());
  TempoTrackV2 tracker(static_cast<float>(rate), step);
  std::vector<double> beatPeriod(trimmed.size());
  std::vector<double> tempi;
  tracker.calculateBeatPeriod(trimmed, beatPeriod, tempi);
  std::vector<double> beats;
  tracker.calculateBeats(trimmed, beatPeriod, beats);
  if (beats.size() < 3) {
    std::printf("bpm 0\n");
    return 0;
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
  std::vector<double> sorted = intervals;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                   sorted.end());
  const double median = sorted[sorted.size() / 2];
  double sum = 0.0;
  int count = 0;
  for (double v : intervals) {
    if (v > 0.9 * median && v < 1.1 * median) {
      sum += v;
      ++count;
    }
  }
  const double interval = count > 0 ? sum / count : median;
  std::printf("bpm %.3f\n", 60.0 * rate / (step * interval));
  return 0;
}
