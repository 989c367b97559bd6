// Whether a process runs decides whether its work files may go: this one runs, ids no system
// gives do not.

#include "platform/process.h"

#include <gtest/gtest.h>

namespace pulsewright::platform {
namespace {

TEST(Process, ThisProcessRunsAndIdsNoSystemGivesDoNot) {
  EXPECT_NE(currentProcessId(), 0u);
  EXPECT_TRUE(processRuns(currentProcessId()));
  for (const std::uint64_t id : {std::uint64_t{0}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(processRuns(id));
  }
}

}  // namespace
}  // namespace pulsewright::platform
