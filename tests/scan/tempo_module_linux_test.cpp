// Where the tempo module is looked for on Linux, and a system library that is no module.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "scan/tempo_module.h"

namespace pulsewright::scan {
namespace {

TEST(TempoModule, CandidatesInSearchOrder) {
  EXPECT_EQ(
      tempoModuleCandidates("/opt/x/tempo.so", "/usr/bin"),
      (std::vector<std::string>{
          "/opt/x/tempo.so", "/usr/bin/../lib/pulsewright/libpulsewright-tempo.so",
          "/usr/bin/lib/libpulsewright-tempo.so", "/usr/bin/../lib/libpulsewright-tempo.so"}));
  EXPECT_EQ(tempoModuleCandidates("", "/b/bin").front(),
            "/b/bin/../lib/pulsewright/libpulsewright-tempo.so");
}

// A real shared library without the export.
TEST(TempoModule, ASystemLibraryWithoutTheExportIsRefused) {
  EXPECT_THROW(TempoModule("libm.so.6"), std::runtime_error);
}

}  // namespace
}  // namespace pulsewright::scan
