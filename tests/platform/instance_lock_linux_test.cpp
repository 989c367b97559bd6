// The lock on Linux: its folder checked before use, no link followed, and the records of a killed
// holder not believed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::platform {
namespace {

namespace fs = std::filesystem;

// "pulsewright-<hash>" of a key: the lock file's name without ".lock", as a holder leaves it.
std::string baseNameFor(const std::string& key) {
  // The probe runs in a folder of its own and leaves nothing in the one under test. This works
  // because the name follows from the key, not from the folder.
  test::TempDir scratch;
  InstanceLock probe(scratch.str(), key);
  EXPECT_TRUE(probe.tryAcquire());
  for (const std::string& name : test::namesIn(scratch.path())) {
    if (name.size() > 5 && name.ends_with(".lock")) return name.substr(0, name.size() - 5);
  }
  ADD_FAILURE() << "no lock file";
  return {};
}

// lstat reports on a link itself, not on its target. The mask drops the file type but keeps the
// sticky bit, so 01777 stays distinct from 0777.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(InstanceLock, AMissingFolderIsMadeForThisUserAlone) {
  test::TempDir dir;
  // Neither "data" nor "instance" exists yet, so both levels have to be made.
  const fs::path folder = dir / "data" / "instance";
  InstanceLock lock(folder.string(), "/data");
  EXPECT_EQ(lock.problem(), "");
  ASSERT_TRUE(lock.tryAcquire());
  ASSERT_TRUE(lock.publishAddress("http://127.0.0.1:1/App.html?token=secret"));
  EXPECT_EQ(modeOf(folder), 0700u);
  // The address record carries the page's token, so the files must be closed to others too, not
  // just the folder.
  for (const std::string& name : test::namesIn(folder)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(modeOf(folder / name), 0600u);
  }
}

TEST(InstanceLock, AFolderOthersCanWriteOrALinkIsRefusedAndSaysWhy) {
  // One case each for group, others and both. The sticky bit does not excuse a writable folder,
  // since others could still create files in it. The link case points at a 0700 folder, leaving
  // the link as the only reason to refuse.
  const struct {
    mode_t mode;
    bool link;
    const char* says;
  } cases[] = {
      {0770, false, "can be written by other users"},
      {0707, false, "can be written by other users"},
      {0777, false, "can be written by other users"},
      {01777, false, "can be written by other users"},
      {0700, true, "is a link"},
  };
  for (const auto& c : cases) {
    // The mode is traced in decimal: 0770 shows as 504.
    SCOPED_TRACE(std::to_string(c.mode) + (c.link ? " through a link" : ""));
    test::TempDir dir;
    const fs::path real = dir / "real";
    fs::create_directory(real);
    // The mode is set separately because creation is subject to the umask: under 022 a folder
    // asked for as 0777 comes out as 0755.
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    fs::path folder = real;
    if (c.link) {
      folder = dir / "instance";
      fs::create_directory_symlink(real, folder);
    }
    InstanceLock lock(folder.string(), "/data");
    // The reason is already there after construction, before any attempt to take the lock.
    EXPECT_NE(lock.problem().find(c.says), std::string::npos) << lock.problem();
    EXPECT_NE(lock.problem().find(folder.string()), std::string::npos) << lock.problem();
    EXPECT_FALSE(lock.tryAcquire());
    EXPECT_FALSE(lock.showsWindow());
    EXPECT_FALSE(lock.publishedAddress());
    EXPECT_FALSE(lock.requestRaise());
    // Looks in the real folder, so that a file written through the link would be found too.
    EXPECT_TRUE(test::namesIn(real).empty()) << "nothing written into the refused folder";
  }
}

TEST(InstanceLock, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
  test::TempDir dir;
  const fs::path folder = dir / "instance";
  fs::create_directory(folder);
  // With the mode at 0700, the owner is the only thing left to object to.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  InstanceLock lock(folder.string(), "/data");
  EXPECT_NE(lock.problem().find("belongs to another user"), std::string::npos) << lock.problem();
  EXPECT_FALSE(lock.tryAcquire());
  EXPECT_TRUE(test::namesIn(folder).empty());
}

// Another process that could plant links in the folder must not make the program read, empty or
// lock a file of the user's through them.
TEST(InstanceLock, NoRecordIsReadOrWrittenThroughALink) {
  const std::string base = baseNameFor("/data");
  for (const char* suffix : {".lock", ".address", ".window", ".raise", ".address.tmp"}) {
    SCOPED_TRACE(suffix);
    test::TempDir dir;
    const fs::path folder = dir / "instance";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const fs::path victim = dir / "victim";
    test::writeFile(victim, "the user's own words");
    fs::create_symlink(victim, folder / (base + suffix));

    // Two objects on the same folder and key play the running instance and a later start.
    InstanceLock running(folder.string(), "/data");
    InstanceLock later(folder.string(), "/data");
    if (std::string(suffix) == ".lock") {
      EXPECT_FALSE(running.tryAcquire());
      EXPECT_NE(running.problem().find("cannot be opened"), std::string::npos) << running.problem();
    } else {
      ASSERT_TRUE(running.tryAcquire());
      // The results are not checked: with a link in the way a call may fail or succeed, as long as
      // the victim stays untouched.
      running.publishWindow();
      running.publishAddress("http://127.0.0.1:1/App.html?token=secret");
      later.requestRaise();
      if (std::string(suffix) == ".address") {
        EXPECT_NE(later.publishedAddress(), std::optional<std::string>("the user's own words"));
      }
    }
    EXPECT_EQ(test::readFile(victim), "the user's own words");
    // Release is a separate chance to empty or write a record, so the victim is read before and
    // after it. In the ".lock" case it runs on a lock that was never taken.
    running.release();
    EXPECT_EQ(test::readFile(victim), "the user's own words");
  }
}

// A holder killed (kill -9) leaves its records: they must not make a later start believe in a
// window that is gone.
TEST(InstanceLock, TheRecordsOfAKilledHolderAreNotBelieved) {
  test::TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock killed(dir.str(), "/data");
    const bool ok = killed.tryAcquire() && killed.publishWindow() &&
                    killed.publishAddress("http://127.0.0.1:1/App.html?token=old");
    // _Exit also skips the destructors. The exit code is how the child's result reaches the
    // parent, which cannot see the child's variables.
    std::_Exit(ok ? 0 : 1);  // no release, as after SIGKILL
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  InstanceLock later(dir.str(), "/data");
  EXPECT_FALSE(later.showsWindow()) << "the marker of a process that has ended";
  // The lock file and the address record remain.
  EXPECT_EQ(test::namesIn(dir.path()).size(), 2u) << "the dead marker is removed";

  // The next holder serves in the browser: a start after it must be sent there, not to a window.
  InstanceLock browser(dir.str(), "/data");
  // This holder never calls publishWindow, so a window reported below could only come from the
  // dead holder's marker.
  ASSERT_TRUE(browser.tryAcquire());
  ASSERT_TRUE(browser.publishAddress("http://127.0.0.1:2/App.html?token=new"));
  InstanceLock third(dir.str(), "/data");
  EXPECT_FALSE(third.showsWindow());
  EXPECT_EQ(third.publishedAddress(),
            std::optional<std::string>("http://127.0.0.1:2/App.html?token=new"));
}

TEST(InstanceLock, AMarkerLeftBesideALiveHolderIsRemovedWhenItsProcessHasEnded) {
  test::TempDir dir;
  InstanceLock running(dir.str(), "/data");
  ASSERT_TRUE(running.tryAcquire());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::_Exit(0);
  // Until it is reaped, an ended child still occupies its process id as a zombie.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path marker = dir / (baseNameFor("/data") + ".window");
  // The marker holds the process id as decimal text. The lock is held by a live process here,
  // which alone must not make the marker count.
  test::writeFile(marker, std::to_string(child));
  InstanceLock later(dir.str(), "/data");
  EXPECT_FALSE(later.showsWindow());
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_TRUE(running.publishWindow());
  EXPECT_TRUE(later.showsWindow()) << "a live holder's marker";
}

TEST(InstanceLock, WithoutARuntimeFolderTheLockLivesInAPrivateFolderOfTheData) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because changing the environment may invalidate the pointer from getenv. Later, saved
  // is only tested for null, which tells an unset variable from an empty one.
  const std::string savedValue = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instanceDir("/home/u/.local/share/pulsewright"),
            "/home/u/.local/share/pulsewright/instance");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(instanceDir("/home/u/.local/share/pulsewright"), "/run/user/1000");
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsSaidSoNotTakenForAnotherInstance) {
  test::TempDir dir;
  // A regular file stands where the parent folder is needed, so no folder can be made below it.
  test::writeFile(dir / "data", "a file where the data folder should be");
  InstanceLock lock((dir / "data" / "instance").string(), "/data");
  EXPECT_FALSE(lock.tryAcquire());
  // A lock held by someone else also makes tryAcquire return false. The text in problem() is what
  // tells the two apart.
  EXPECT_NE(lock.problem().find("cannot be made"), std::string::npos) << lock.problem();
}

}  // namespace
}  // namespace pulsewright::platform
