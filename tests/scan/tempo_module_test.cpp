/*
 * Loads shared libraries through TempoModule, by direct path and through loadTempoModule's search,
 * and checks what a loaded module offers. The constructor throws when the file is missing or is no
 * library, while the search passes over such a candidate and returns null if none loads.
 */
#include "scan/tempo_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/scan/scan_test_support.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::scan {
namespace {

namespace fs = std::filesystem;

TEST(TempoModule, LoadsTheBuildTreeModuleWithItsFactories) {
  TempoModule module(PULSEWRIGHT_TEMPO_MODULE);
  EXPECT_NE(module.createProcessor(), nullptr);
  EXPECT_NE(module.destroyProcessor(), nullptr);
  EXPECT_NE(module.tempoReport(), nullptr);
  // The module's own processor is one object, whatever the number of loads.
  TempoModule again(PULSEWRIGHT_TEMPO_MODULE);
  EXPECT_EQ(&module.processor(), &again.processor());
  AudioProcessor* independent = module.createProcessor()();
  ASSERT_NE(independent, nullptr);
  EXPECT_NE(independent, &module.processor());
  // An object from the module's factory goes back to the same module's destroy function, not to
  // delete in the host.
  module.destroyProcessor()(independent);
}

TEST(TempoModule, FindsTheModuleInTheBuildTreeLayout) {
  // <build>/lib/libpulsewright-tempo.so is found from a program in <build>/bin.
  const fs::path lib = fs::path(PULSEWRIGHT_TEMPO_MODULE).parent_path();
  const auto module = loadTempoModule("", (lib.parent_path() / "bin").string());
  ASSERT_NE(module, nullptr);
  // The search builds its path through bin/.., so the two texts can differ for the same file;
  // canonical resolves both before they are compared.
  EXPECT_EQ(fs::canonical(module->path()), fs::canonical(PULSEWRIGHT_TEMPO_MODULE));
}

TEST(TempoModule, WhatIsNotAModuleIsRefusedAndTheSearchGoesOn) {
  test::TempDir dir;
  test::writeFile(dir / "not-a-library.so", "plain text");
  EXPECT_THROW(TempoModule((dir / "not-a-library.so").string()), std::runtime_error);
  EXPECT_THROW(TempoModule((dir / "missing.so").string()), std::runtime_error);

  EXPECT_EQ(loadTempoModule((dir / "missing.so").string(), (dir / "bin").string()), nullptr);
  const auto module = loadTempoModule(
      (dir / "not-a-library.so").string(),
      (fs::path(PULSEWRIGHT_TEMPO_MODULE).parent_path().parent_path() / "bin").string());
  EXPECT_NE(module, nullptr) << "a bad explicit path falls back to the usual places";
}

// A module made before the confidence report loads and measures as before, without a report.
TEST(TempoModule, AModuleWithoutTheReportStillLoads) {
  TempoModule module(PULSEWRIGHT_MODULE_WITHOUT_REPORT);
  EXPECT_EQ(module.tempoReport(), nullptr);
  // A null factory does not make the module unusable: its shared processor still answers, and
  // since seconds starts at 0, the 10 below must come from it.
  EXPECT_EQ(module.createProcessor(), nullptr);
  double seconds = 0.0;
  module.processor().analyseFile("/nothing.wav");
  module.processor().getPlayLength(&seconds);
  EXPECT_EQ(seconds, 10.0);
}

}  // namespace
}  // namespace pulsewright::scan
