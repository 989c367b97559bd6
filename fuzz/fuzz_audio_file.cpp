// The tag reader and the FFmpeg decoder on a mutated audio file: the input is written under an
// audio name (PULSEWRIGHT_FUZZ_EXTENSION) and read as a scan and a tempo request would read it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "scan/audio_decode.h"
#include "scan/track_tags.h"

namespace {

class QuietWatch final : public pulsewright::scan::DecodeWatch {
 public:
  bool stopRequested() const override { return false; }
  void progress(double percent) override {
    if (!(percent >= 0.0 && percent <= 100.0)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pulsewright::fuzz::silenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pulsewright;
  const std::string source =
      fuzz::writeScratchFile(std::string("input") + PULSEWRIGHT_FUZZ_EXTENSION, data, size);
  static const scan::TagLibReader tags;
  const std::string record = tags.readTrackTags(source, true);
  if (!record.empty() && record.front() != '|') std::abort();

  const std::string work = fuzz::scratchDir() + "/work.dat";
  QuietWatch watch;
  const scan::DecodeOutcome outcome = scan::decodeToWorkFile(source, work, watch);
  if (outcome == scan::DecodeOutcome::stopped) std::abort();
  std::remove(work.c_str());
  return 0;
}
