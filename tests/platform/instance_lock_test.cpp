/*
 * Two locks made for one directory and one data folder stand for a running program and a later
 * start of it. The holder of the lock publishes its window and takes raise requests; the other can
 * see that window and ask for it. Locks for different data folders in the same directory do not
 * affect each other.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace pulsewright::platform {
namespace {

TEST(InstanceLock, ALaterStartFindsTheWindowAndAsksForItOnce) {
  test::TempDir dir;
  InstanceLock running(dir.str(), "/data");
  InstanceLock later(dir.str(), "/data");
  ASSERT_TRUE(running.tryAcquire());
  EXPECT_FALSE(later.tryAcquire());

  EXPECT_FALSE(later.showsWindow());
  EXPECT_FALSE(running.takeRaiseRequest());
  ASSERT_TRUE(running.publishWindow());
  EXPECT_TRUE(later.showsWindow());
  EXPECT_FALSE(later.publishWindow()) << "only the holder publishes";

  ASSERT_TRUE(later.requestRaise());
  EXPECT_FALSE(later.takeRaiseRequest()) << "only the holder takes requests";
  EXPECT_TRUE(running.takeRaiseRequest());
  EXPECT_FALSE(running.takeRaiseRequest()) << "one request, one answer";

  // Ending the running instance leaves nothing that a later one would misread.
  later.requestRaise();
  // The request made just above is still untaken, so the last check shows that the new holder does
  // not inherit it.
  running.release();
  EXPECT_FALSE(later.showsWindow());
  ASSERT_TRUE(later.tryAcquire());
  EXPECT_FALSE(later.takeRaiseRequest());
}

TEST(InstanceLock, OtherDataFoldersAreOtherInstances) {
  test::TempDir dir;
  InstanceLock first(dir.str(), "/data/one");
  InstanceLock second(dir.str(), "/data/two");
  ASSERT_TRUE(first.tryAcquire());
  ASSERT_TRUE(first.publishWindow());
  EXPECT_TRUE(second.tryAcquire());
  EXPECT_FALSE(second.showsWindow());
}

}  // namespace
}  // namespace pulsewright::platform
