/*
 * Runs a scan command to its end through scan() and condenses the page calls it returns:
 * reportedFiles() keeps the order of arrival, and closingCount() lets a test check that a scan
 * ended once.
 */
#pragma once
// What the folder scan tests read from the page calls of a scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/field_record.h"
#include "tests/scan/scan_test_support.h"

namespace pulsewright::scan {

using test::PageCall;
using test::ScanHost;

struct Reported {
  std::string folder;
  std::string name;
  bool operator==(const Reported&) const = default;
  // Sorting by folder, then name, lets tests compare lists whose directory order is unknown.
  bool operator<(const Reported& other) const {
    return std::tie(folder, name) < std::tie(other.folder, other.name);
  }
};

inline std::vector<Reported> reportedFiles(const std::vector<PageCall>& calls) {
  std::vector<Reported> files;
  for (const PageCall& call : calls) {
    if (call.function != "onFileScanData") continue;
    const core::FieldRecord record = core::parseFieldRecord(call.text);
    files.push_back({record['D'], record['F']});
  }
  return files;
}

inline int closingCount(const std::vector<PageCall>& calls) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const PageCall& call) {
    return call.function == "onFileScanDone" || call.function == "onFileScanCancelled";
  }));
}

inline std::vector<PageCall> scan(ScanHost& host, const std::string& arguments) {
  // An empty reply means the command was accepted; the records come later, hence the wait before
  // reading them.
  EXPECT_EQ(host.invoke("scanFiles " + arguments), "");
  host.waitIdle();
  return host.calls();
}

}  // namespace pulsewright::scan
