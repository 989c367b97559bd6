// Decodes each file named on the command line into a work file with the program's decoder (the
// decoder module, as a tempo request decodes), and prints "<cpu seconds>\t<file>" per file:
// the CPU time of this process for that decode, resampling and WAV writing included.
//   pulsewright-decode-bench WORKFILE FILE...
// Exit status 1 when any decode did not finish.

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "scan/audio_decode.h"

namespace {

class QuietWatch final : public pulsewright::scan::DecodeWatch {
 public:
  bool stopRequested() const override { return false; }
  void progress(double) override {}
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WORKFILE FILE...\n", argv[0]);
    return 2;
  }
  const std::string workFile = argv[1];
  int status = 0;
  QuietWatch watch;
  for (int i = 2; i < argc; ++i) {
    const double before = cpuSeconds();
    const auto outcome = pulsewright::scan::decodeToWorkFile(argv[i], workFile, watch);
    const double spent = cpuSeconds() - before;
    if (outcome != pulsewright::scan::DecodeOutcome::finished) {
      std::fprintf(stderr, "not decoded: %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%.4f\t%s\n", spent, argv[i]);
  }
  return status;
}
