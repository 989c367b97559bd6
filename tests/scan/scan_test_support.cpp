/*
 * Builds the common ground of the scan tests: file copies, repeatable noise, one tempo module
 * shared by its callers and a host with scan commands. Both ScanHost constructors run the same
 * sequence and differ only in where tempos come from, a module or a given processor.
 */
#include "tests/scan/scan_test_support.h"

#include <gtest/gtest.h>

#include <random>

#include "library/schema.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::test {

std::string PlainTrackTest::copyOf(const std::string& plain, const std::string& name) {
  const auto target = dir_ / name;
  std::filesystem::copy_file(*source_ / plain, target,
                             std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

void writeRandomBytes(const std::filesystem::path& file, std::size_t size) {
  std::mt19937 random(12345);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  writeFile(file, bytes);
}

scan::TempoModule& buildTreeTempoModule() {
  static scan::TempoModule module(PULSEWRIGHT_TEMPO_MODULE);
  return module;
}

ScanHost::ScanHost(const core::TagReader* tags, scan::TempoModule* module) : fixture_(tags) {
  // The commands take the library by reference, so it is opened first; the host starts once they
  // exist.
  prepare();
  commands_ = std::make_unique<scan::ScanCommands>(fixture_.host(), *library_, module, copyCancel_);
  fixture_.start();
}

ScanHost::ScanHost(const core::TagReader* tags, scan::AudioProcessor& processor) : fixture_(tags) {
  prepare();
  commands_ =
      std::make_unique<scan::ScanCommands>(fixture_.host(), *library_, processor, copyCancel_);
  fixture_.start();
}

void ScanHost::prepare() {
  library_ = library::openTrackLibrary(library::libraryPath(fixture_.dataDir()));
  // The callback holds its own share of the flag, which therefore lives as long as the callback.
  fixture_.host().registerCancelAll([flag = copyCancel_] { *flag = true; });
}

}  // namespace pulsewright::test
