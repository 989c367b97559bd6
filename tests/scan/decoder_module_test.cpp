// The decoder module: looked for beside the program (as the tempo module), then in the build tree;
// FFmpeg is the module's own and never part of the program's symbol space.

#include "scan/decoder_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace pulsewright::scan {
namespace {

TEST(DecoderModule, CandidatesInSearchOrder) {
  const std::vector<std::string> candidates = decoderModuleCandidates("/usr/bin");
  ASSERT_GE(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], "/usr/bin/../lib/pulsewright/libpulsewright-decode.so");
  EXPECT_EQ(candidates[1], "/usr/bin/lib/libpulsewright-decode.so");
  EXPECT_EQ(candidates[2], "/usr/bin/../lib/libpulsewright-decode.so");
  EXPECT_FALSE(decoderModuleCandidates("").empty()) << "the build tree's module is the last resort";
}

TEST(DecoderModule, FfmpegStaysOutOfTheProgram) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "avformat_open_input"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "avcodec_send_packet"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "swr_convert"), nullptr);
}

}  // namespace
}  // namespace pulsewright::scan
