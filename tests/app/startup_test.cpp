// Start-up with a library that cannot be used: the program still starts, serves its commands, and
// tells the page why the library is missing.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::app {
namespace {

// Each test points a MainWindow at a temporary directory, calls initialise, drives it through
// invoke and ends with shutdown, judging the replies as text. The shared state is the database at
// data/bpm.db: tests lock it from a second SQLite connection, fill it with junk or change its
// permissions, then check what startupNotice and the library commands answer. Where a lock was
// taken, the same window must work again once it is released. A unique_ptr with this closer holds
// each second connection, so an ASSERT that leaves the test early still closes it.
struct SqliteCloser {
  void operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }
};

// Only names the folders and creates none; tests that open a database under data before the window
// exists create that folder first.
MainWindowOptions optionsFor(const test::TempDir& dir) {
  MainWindowOptions options;
  options.dataDir = dir.str() + "/data";
  options.configDir = dir.str() + "/config";
  options.installDir = dir.str() + "/install";
  options.tempoModulePath = PULSEWRIGHT_TEMPO_MODULE;
  return options;
}

// The effective user ID is the one that counts, since the system checks file permissions against
// it and not against the real ID.
bool runsAsRoot() { return ::geteuid() == 0; }

TEST(Startup, ALibraryLockedByAnotherProgramStartsAndSaysSo) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  const std::string path = dir.str() + "/data/bpm.db";
  library::openTrackLibrary(path).reset();  // a library with its tables, as an earlier run left it
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // The unique_ptr owns the connection; raw is only borrowed for the statements below and must not
  // be used after other.reset().
  std::unique_ptr<sqlite3, SqliteCloser> other(raw);
  // BEGIN EXCLUSIVE takes the lock at once instead of at the first write. The INSERT needs the
  // playlists table, which is why the library was created above.
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE; INSERT INTO playlists (Name) VALUES ('held');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  MainWindow window(optionsFor(dir));
  ASSERT_NO_THROW(window.initialise());
  const std::string notice = window.invoke("startupNotice");
  EXPECT_NE(notice.find("is locked by another program"), std::string::npos) << notice;
  EXPECT_NE(notice.find(path), std::string::npos) << notice;

  // Once the other program lets go, the library works without a restart.
  ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  other.reset();
  // An empty reply means success; a refused library command answers with text that starts with
  // "Error: ".
  EXPECT_EQ(window.invoke("addTrack |p/m/a.mp3|b120|d1"), "");
  window.shutdown();
}

// The window thread answers every page call: a library that another program takes while the
// program runs is reported by each library command at once, in plain words, not after a minute.
TEST(Startup, ALibraryTakenByAnotherProgramLaterIsReportedAtOnceAndUsedWhenFree) {
  test::TempDir dir;
  MainWindow window(optionsFor(dir));
  window.initialise();
  // Succeeds before the lock is taken, so the refusals below can only come from the lock and not
  // from a library that never opened.
  ASSERT_EQ(window.invoke("addTrack |p/m/a.mp3|b120|d1"), "");
  const std::string path = dir.str() + "/data/bpm.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, SqliteCloser> other(raw);
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  for (const char* command : {"addTrack |p/m/b.mp3|b130|d1", "savePlaylist |nHeld|o1"}) {
    SCOPED_TRACE(command);
    const std::string reply = window.invoke(command);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(reply.rfind("Error: ", 0), 0u) << reply;
    EXPECT_NE(reply.find("locked by another program"), std::string::npos) << reply;
  }
  // The lock stops library commands only: this one still has to succeed while the other connection
  // holds the file.
  EXPECT_EQ(window.invoke("setFocus"), "");

  ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  // The very command refused above, sent again to the same window.
  EXPECT_EQ(window.invoke("addTrack |p/m/b.mp3|b130|d1"), "");
  window.shutdown();
}

TEST(Startup, ALibraryThatIsNoDatabaseStartsAndSaysSo) {
  test::TempDir dir;
  // A SQLite database begins with a fixed header text, so these 4096 bytes can be read but are no
  // database.
  test::writeFile(dir / "data" / "bpm.db", std::string(4096, 'x'));
  MainWindow window(optionsFor(dir));
  ASSERT_NO_THROW(window.initialise());
  const std::string notice = window.invoke("startupNotice");
  EXPECT_NE(notice.find("cannot be opened"), std::string::npos) << notice;
  EXPECT_EQ(window.invoke("addTrack |p/m/a.mp3|b120|d1").rfind("Error: ", 0), 0u);
  EXPECT_EQ(test::readFile(dir / "data" / "bpm.db"), std::string(4096, 'x'))
      << "the file is left as it was";
  window.shutdown();
}

// The counterpart of the other tests: a notice that appeared without cause would fail here.
TEST(Startup, AUsableLibraryGivesNoNotice) {
  test::TempDir dir;
  MainWindow window(optionsFor(dir));
  window.initialise();
  EXPECT_EQ(window.invoke("startupNotice"), "");
  EXPECT_EQ(window.invoke("addTrack |p/m/a.mp3|b120|d1"), "");
  window.shutdown();
}

TEST(Startup, WhatStartUpWentOnWithoutIsSaid) {
  struct Case {
    const char* what;
    // Runs before the window is constructed, so it may change both the options and the files on
    // disk.
    std::function<void(const test::TempDir&, MainWindowOptions&)> arrange;
    std::vector<std::string> said;  // each must be in the notice
  };
  const Case cases[] = {
      {"no tempo detector",
       [](const test::TempDir&, MainWindowOptions& options) {
         options.tempoModulePath = "/nonexistent/libpulsewright_tempo.so";
       },
       {"No tempo detector could be loaded, so tempos cannot be measured"}},
      {"a library that can only be read",
       [](const test::TempDir& dir, MainWindowOptions&) {
         // The library must exist before its write permission goes, or the start would meet a
         // missing file instead of a read-only one.
         library::openTrackLibrary(dir.str() + "/data/bpm.db").reset();
         ::chmod((dir.str() + "/data/bpm.db").c_str(), 0444);
       },
       {"/data/bpm.db can only be read: tempos, measurements and playlists cannot be saved"}},
      {"a data folder that cannot be written",
       [](const test::TempDir& dir, MainWindowOptions&) {
         library::openTrackLibrary(dir.str() + "/data/bpm.db").reset();
         ::chmod((dir.str() + "/data").c_str(), 0555);
       },
       {"/data cannot be written (Permission denied): tempos cannot be measured"}},
      // Nobody, root included, can make a file there.
      {"a data folder no one can write",
       [](const test::TempDir&, MainWindowOptions& options) { options.dataDir = "/proc"; },
       {"The data folder /proc cannot be written (", "): tempos cannot be measured"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::filesystem::create_directories(dir / "data");
    MainWindowOptions options = optionsFor(dir);
    c.arrange(dir, options);
    const std::string what = c.what;
    // Matched by the text of the case, so rewording either name in the table must be repeated
    // here, or root would run a case whose permissions have no effect.
    const bool needsPermissions =
        what == "a library that can only be read" || what == "a data folder that cannot be written";
    if (needsPermissions && runsAsRoot()) {
      ::chmod((dir.str() + "/data").c_str(), 0755);
      continue;  // the system's permissions do not hold for root
    }
    MainWindow window(options);
    ASSERT_NO_THROW(window.initialise());
    const std::string notice = window.invoke("startupNotice");
    // Each piece is looked for separately, which lets the /proc case leave out the system's own
    // error text between the brackets.
    for (const std::string& sentence : c.said) {
      EXPECT_NE(notice.find(sentence), std::string::npos) << notice;
    }
    // The window ends while the arranged permissions still hold; only then are they put back, so
    // that the folder's content can be deleted. In the /proc case there is no bpm.db here and the
    // second chmod fails harmlessly.
    window.shutdown();
    ::chmod((dir.str() + "/data").c_str(), 0755);
    ::chmod((dir.str() + "/data/bpm.db").c_str(), 0644);
  }
}

}  // namespace
}  // namespace pulsewright::app
