// The library's commands through the real host: the window thread, the workers, the message
// handlers and a fake page that records every call.

#include "library/library_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/field_record.h"
#include "library/matching.h"
#include "library/row_batch.h"
#include "library/schema.h"
#include "platform/file_system.h"
#include "tests/library/library_test_support.h"
#include "tests/support/host_fixture.h"

namespace pulsewright::library {
namespace {

namespace fs = std::filesystem;
using test::HostFixture;
using test::PageCall;
using test::RawConnection;
using test::ReadOnlyFile;
using test::rowsOf;
using test::writeFile;
using Calls = std::vector<PageCall>;
using Rows = std::vector<std::vector<std::string>>;

// Runs each command against a real library file in the host's data folder. Direct replies come
// from invoke(); results that a worker sends to the page are collected by run().
class LibraryCommandsTest : public ::testing::Test {
 protected:
  // Opens the library in the host's data folder and installs the commands; the host starts with
  // start(), after a test has set its page reaction.
  void SetUp() override {
    library = std::make_unique<TrackLibrary>(std::chrono::milliseconds(100));
    library->open(libraryPath(host.dataDir()));
    ensureSchema(*library);
  }
  // The commands are registered before the host starts and keep working on the library passed
  // here, so a test that replaces the library must do so before calling start().
  void start(const LibraryCommandOptions& options = {}) {
    library::install(host.host(), *library, options);
    host.start();
  }
  // Lets the workers finish before the members are destroyed.
  void TearDown() override { host.waitIdle(); }

  std::string invoke(const std::string& command) { return host.invoke(command); }
  // Runs a command that starts a worker and waits until everything it caused has happened.
  Calls run(const std::string& command) {
    // Earlier calls are dropped so that the returned list holds only what this command caused. The
    // reply is empty even when the work later fails, since the outcome reaches the page as calls.
    host.clearCalls();
    EXPECT_EQ(invoke(command), "");
    host.waitIdle();
    return host.calls();
  }
  // A copy of the first track while the library cannot be read ends failed, and says why.
  void expectCopyFailsUnread() {
    const Calls copied = run("copyPlaylist |o1|p" + host.dir().str());
    ASSERT_EQ(copied.size(), 1u);
    // Only the beginning is compared, because the reason after it differs between callers: a
    // dropped table in one, a locked library in another.
    EXPECT_TRUE(
        copied[0].text.starts_with("|c2|p100|sfailed|n0|m1|x0|f0|rthe library could not be read: "))
        << copied[0].text;
  }

  // Declared before the host: the host joins its workers before the library closes.
  std::unique_ptr<TrackLibrary> library;
  HostFixture host;
};

// A batch carries rows of any bytes, lengths and digits included, and gives them back as added;
// a damaged text ends at its first broken row.
TEST(RowBatch, RowsOfAnyBytesComeBackInOrder) {
  // Each row is stored behind its length and a colon, so the rows here imitate that form: "12:34"
  // looks like a header, "7" like a length without its colon. The row with a NUL needs its size
  // given, or the string would end after "a".
  const std::vector<std::string> rows = {
      "|aA|b120", "", "12:34", std::string("a\0b\n:", 5), std::string(1000, ':'), "7"};
  RowBatch batch;
  for (const std::string& row : rows) batch.add(row);
  EXPECT_EQ(batch.rows(), rows.size());
  const std::string text = batch.take();
  EXPECT_EQ(batch.rows(), 0u);
  std::vector<std::string> back;
  forEachRow(text, [&](std::string_view row) {
    back.emplace_back(row);
    return true;
  });
  EXPECT_EQ(back, rows);

  back.clear();
  // Returning false ends the walk after the current row. The second row is still delivered, then
  // size() < 2 is false and the third is never seen.
  forEachRow(text, [&](std::string_view row) {
    back.emplace_back(row);
    return back.size() < 2;
  });
  EXPECT_EQ(back, (std::vector<std::string>{rows[0], rows[1]}));

  // In turn: nine bytes announced but five present, a length that is no number, a good row
  // followed by a length too large for a 64-bit integer, and a length without a colon. Only the
  // third has an intact row in front of the damage, so only it yields "abc".
  for (const std::string& damaged :
       {std::string("9:short"), std::string("x:1"), std::string("3:abc99999999999999999999999:z"),
        std::string("3")}) {
    SCOPED_TRACE(damaged);
    back.clear();
    forEachRow(damaged, [&](std::string_view row) {
      back.emplace_back(row);
      return true;
    });
    EXPECT_EQ(back, damaged.starts_with("3:abc") ? std::vector<std::string>{"abc"}
                                                 : std::vector<std::string>{});
  }
}

TEST_F(LibraryCommandsTest, TrackCommandsStoreAndReplyEmpty) {
  start();
  // Tags are set for a.mp3 alone, which is why the row of b.mp3 has empty artist, title, album and
  // year below.
  host.fakeTags().set("/m/a.mp3", "|aArtist|tTitle|y2001|gPop|AAlbum");
  EXPECT_EQ(invoke("addTrack |p/m/a.mp3|b128|d200"), "");
  EXPECT_EQ(invoke("addTrack |p/m/b.mp3|b90|d100"), "");
  EXPECT_EQ(invoke("updateTrackBPM |p/m/b.mp3|b91.5"), "");
  EXPECT_EQ(
      rowsOf(*library,
             "SELECT Artist, Title, Album, Year, BPM, LastPath, PlayLen FROM tracks ORDER BY id"),
      (Rows{{"Artist", "Title", "Album", "2001", "128.0", "/m/a.mp3", "200"},
            {"", "", "", "", "91.5", "/m/b.mp3", "100"}}));
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(LibraryCommandsTest, MatchingSendsEachRowThenDone) {
  start();
  invoke("addTrack |p/m/a.mp3|b128|d200");
  invoke("addTrack |p/m/b.mp3|b140|d100");
  // With a range of 5 around 130, the track at 128 is sent and the one at 140 is not. The done
  // call carries no text and comes even when nothing matches, as the search for 10 shows.
  const Calls calls = run("findMatchingBPM |b130|r5");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (PageCall{"onMatchBPM", "|a|t|b128.0|i1|p/m/a.mp3|l200"}));
  EXPECT_EQ(calls[1], (PageCall{"onMatchBPMDone", ""}));
  EXPECT_EQ(run("findMatchingBPM |b10"), (Calls{{"onMatchBPMDone", ""}}));
}

TEST_F(LibraryCommandsTest, CancelFromInsideOnMatchBpmStopsFurtherRows) {
  // The cancel is sent while the page is still handling the first row, so the flag has to be
  // looked at again before each further row. All five tracks match, yet one row and the done call
  // are all that arrive.
  host.onPageCall([this](const PageCall& call) {
    if (call.function == "onMatchBPM") {
      EXPECT_EQ(invoke("cancelMatchBPM"), "");
    }
  });
  start();
  for (int i = 0; i < 5; ++i) invoke("addTrack |p/m/" + std::to_string(i) + ".mp3|b130|d1");
  const Calls calls = run("findMatchingBPM |b130");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function, "onMatchBPM");
  EXPECT_EQ(calls[1], (PageCall{"onMatchBPMDone", ""}));
}

// Rows reach the window thread in batches; the page still gets one onMatchBPM per row, each row
// once, in the selection's order, across several batches, and the end last. A cancel from inside
// the page stops the rows after it even within a batch and in the batches after it.
TEST_F(LibraryCommandsTest, MatchRowsOfSeveralBatchesArriveInOrderAndStopAtACancel) {
  // Zero means no cancel: seen is incremented before the comparison, so it is at least 1 and never
  // equals 0.
  std::size_t cancelAt = 0;
  std::size_t seen = 0;
  host.onPageCall([&](const PageCall& call) {
    if (call.function == "onMatchBPM" && ++seen == cancelAt) invoke("cancelMatchBPM");
  });
  start();
  // One transaction around the 700 inserts spares a separate commit for each. It works because the
  // commands write through this same library object.
  library->execute("BEGIN");
  for (int i = 0; i < 700; ++i) {
    // The tempos run from 120 to 139, 35 tracks for each, so a search for 130 with range 10
    // selects rows of many different tempos and the order becomes worth checking.
    invoke("addTrack |p/m/" + std::to_string(i) + ".mp3|b" + std::to_string(120 + i % 20) +
           "|d1|aArtist " + std::to_string(i));
  }
  library->execute("COMMIT");
  std::vector<std::string> selection;
  std::atomic<bool> never{false};
  // The expected rows come straight from the selection, without batches or the window thread, so
  // the loop below compares the delivery alone. The cancel flag stays false throughout.
  sendMatchingTracks(*library, readMatchRequest("|b130|r10"), never, [&](std::string_view row) {
    selection.emplace_back(row);
    return true;
  });
  ASSERT_GT(selection.size(), 600u);  // three batches
  // After the run without a cancel, the stops fall on the very first row, on either side of row
  // 256, and far into the selection at row 600.
  for (const std::size_t cancel : {std::size_t{0}, std::size_t{1}, std::size_t{255},
                                   std::size_t{256}, std::size_t{257}, std::size_t{600}}) {
    SCOPED_TRACE(cancel);
    cancelAt = cancel;
    seen = 0;
    const Calls calls = run("findMatchingBPM |b130|r10");
    // The row whose handling sends the cancel has already arrived and counts. A cancel at 256
    // therefore gives 256 rows and the done call, 257 calls in all.
    const std::size_t rows = cancel == 0 ? selection.size() : cancel;
    ASSERT_EQ(calls.size(), rows + 1);
    for (std::size_t i = 0; i < rows; ++i) {
      ASSERT_EQ(calls[i], (PageCall{"onMatchBPM", selection[i]})) << "row " << i;
    }
    EXPECT_EQ(calls.back(), (PageCall{"onMatchBPMDone", ""}));
  }
}

TEST_F(LibraryCommandsTest, CancelBeforeTheRunIsClearedByTheWorker) {
  start();
  invoke("addTrack |p/m/a.mp3|b130|d1");
  // No search is running, so this request only leaves the flag set. If the next search did not
  // clear it, the matching row would be missing and one call would arrive instead of two.
  invoke("cancelMatchBPM");
  EXPECT_EQ(run("findMatchingBPM |b130").size(), 2u);
}

TEST_F(LibraryCommandsTest, PlaylistCommandsAndSearchWithEndMarkerOnce) {
  start();
  // The length goes in as t and comes back to the page as l. The first playlist gets id 1 and the
  // second id 2, which the removals below rely on.
  EXPECT_EQ(invoke("savePlaylist |nMorning|gRock|dFast|t3600|o1,2"), "");
  EXPECT_EQ(invoke("savePlaylist |nEvening|gJazz|dCalm|t1800|o2"), "");
  // The search ignores case, as "rock" finds the genre "Rock". The record "|x1" closes each
  // search, with or without matches.
  EXPECT_EQ(run("playlistSearch |krock"),
            (Calls{{"onMatchPlaylist", "|i1|nMorning|gRock|dFast|l3600|o1,2"},
                   {"onMatchPlaylist", "|x1"}}));
  EXPECT_EQ(run("playlistSearch |knothing"), (Calls{{"onMatchPlaylist", "|x1"}}));
  EXPECT_EQ(invoke("removePlaylist |i1"), "");
  // An id that is no number is answered with an empty reply and removes nothing: playlist 2 is
  // still found by the empty keyword, which matches whatever is left.
  EXPECT_EQ(invoke("removePlaylist |iabc"), "");
  EXPECT_EQ(run("playlistSearch |k"),
            (Calls{{"onMatchPlaylist", "|i2|nEvening|gJazz|dCalm|l1800|o2"},
                   {"onMatchPlaylist", "|x1"}}));
}

TEST_F(LibraryCommandsTest, CancelFromInsideOnMatchPlaylistGivesOnlyTheEndMarker) {
  host.onPageCall([this](const PageCall& call) {
    // The end marker arrives through the same page function as the rows, so it is excluded here to
    // send the cancel for rows only.
    if (call.function == "onMatchPlaylist" && call.text != "|x1") invoke("cancelPlaylistSearch");
  });
  start();
  for (int i = 0; i < 5; ++i) invoke("savePlaylist |nP" + std::to_string(i));
  const Calls calls = run("playlistSearch |kP");
  // All five names contain "P", but the cancel sent from the first row holds back the other four;
  // what remains is that row and the end marker.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (PageCall{"onMatchPlaylist", "|x1"}));
  // playlistSearch clears the flag before its worker starts.
  EXPECT_EQ(run("playlistSearch |kP").size(), 2u);
}

TEST_F(LibraryCommandsTest, LibraryFailuresBecomeErrorRepliesAndWorkersStillEnd) {
  start();
  // Without its tables the library is still open, so the failure comes from the statements
  // themselves. The case of a closed library follows further down.
  library->execute("DROP TABLE tracks; DROP TABLE playlists");
  EXPECT_EQ(invoke("addTrack |p/m/a.mp3|b1|d1"),
            "Error: addTrack: SQLITE_ERROR[1]: no such table: tracks");
  EXPECT_EQ(invoke("updateTrackBPM |p/m/a.mp3|b1"),
            "Error: updateTrackBPM: SQLITE_ERROR[1]: no such table: tracks");
  EXPECT_EQ(invoke("savePlaylist |nX"),
            "Error: savePlaylist: SQLITE_ERROR[1]: no such table: playlists");
  EXPECT_EQ(invoke("removePlaylist |i1"),
            "Error: removePlaylist: SQLITE_ERROR[1]: no such table: playlists");
  // The done call of a tempo search has no field for a reason, so a failed search looks to the
  // page like one without matches. What counts is that it arrives, since the page would otherwise
  // wait for an end.
  EXPECT_EQ(run("findMatchingBPM |b130"), (Calls{{"onMatchBPMDone", ""}}));
  // The search failed: its end marker says why.
  EXPECT_EQ(run("playlistSearch |k"), (Calls{{"onMatchPlaylist", "|x1|eSQLITE_ERROR[1]: "}}));
  // An ASSERT inside the helper returns only from the helper; this wrapper makes the test stop as
  // well.
  ASSERT_NO_FATAL_FAILURE(expectCopyFailsUnread());
  // The commands still refer to the same object after it is closed, and must turn its exception
  // into a reply or a done call.
  library->close();
  EXPECT_EQ(invoke("addTrack |p/m/a.mp3|b1|d1"),
            "Error: addTrack: CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_EQ(run("findMatchingBPM |b130"), (Calls{{"onMatchBPMDone", ""}}));
}

TEST_F(LibraryCommandsTest, ATempoThatIsNoTempoIsAnErrorReplyAndStoresNothing) {
  start();
  // 1e400 does not fit a double. The reply quotes the text as it was given, not a converted value.
  EXPECT_EQ(invoke("addTrack |p/m/a.mp3|b1e400|d1"),
            "Error: addTrack: a tempo must be a number from 0 to 1000 BPM, not \"1e400\"");
  EXPECT_EQ(invoke("addTrack |p/m/a.mp3|b120|d1"), "");
  EXPECT_EQ(invoke("updateTrackBPM |p/m/a.mp3|b-3"),
            "Error: updateTrackBPM: a tempo must be a number from 0 to 1000 BPM, not \"-3\"");
  // "abc" is the telling case: readDecimal reads it as 0, which lies within the allowed range, so
  // the text itself has to be judged before a number is stored.
  for (const std::string tempo : {"nan", "inf", "abc"}) {
    SCOPED_TRACE(tempo);
    const std::string why = "a tempo must be a number from 0 to 1000 BPM, not \"" + tempo + "\"";
    EXPECT_EQ(invoke("addTrack |p/m/b.mp3|b" + tempo + "|d1"), "Error: addTrack: " + why);
    EXPECT_EQ(invoke("updateTrackBPM |p/m/a.mp3|b" + tempo), "Error: updateTrackBPM: " + why);
  }
  // Of all the attempts only the valid addTrack left a row, and the second count shows that the
  // refused updates did not touch its tempo of 120.
  EXPECT_EQ(library->queryInt("SELECT count(*) FROM tracks"), 1);
  EXPECT_EQ(library->queryInt("SELECT count(*) FROM tracks WHERE BPM = 120"), 1);
}

TEST_F(LibraryCommandsTest, LockedLibraryFailsBusyAndWorksAgainOnceReleased) {
  start();
  invoke("addTrack |p/m/a.mp3|b130|d1");
  invoke("savePlaylist |nP|o1");
  // A second connection holds the exclusive lock, which shuts out the library's reads as well as
  // its writes. That is why the searches and the copy fail along with the two inserts.
  RawConnection other(libraryPath(host.dataDir()));
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  const std::string busy = std::string("SQLITE_BUSY[5]: ") + kLibraryBusyText;
  EXPECT_EQ(invoke("addTrack |p/m/b.mp3|b1|d1"), "Error: addTrack: " + busy);
  EXPECT_EQ(invoke("savePlaylist |nQ"), "Error: savePlaylist: " + busy);
  EXPECT_EQ(run("findMatchingBPM |b130"), (Calls{{"onMatchBPMDone", ""}}));
  EXPECT_EQ(run("playlistSearch |k"), (Calls{{"onMatchPlaylist", "|x1|e" + busy}}));
  ASSERT_NO_FATAL_FAILURE(expectCopyFailsUnread());
  // Releasing the lock is enough; the library is not reopened. The search then gives two calls,
  // the track at 130 and the done call, as b.mp3 is stored with a tempo of 1.
  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(invoke("addTrack |p/m/b.mp3|b1|d1"), "");
  EXPECT_EQ(run("findMatchingBPM |b130").size(), 2u);
}

TEST_F(LibraryCommandsTest, ReadOnlyLibraryRefusesWritesAndStillAnswersSearches) {
  // The row has to be written now, because nothing can be added once the file is read-only.
  library->execute(
      "INSERT INTO tracks (Artist, BPM, LastPath, PlayLen) VALUES ('A', 130.0, '/m/a.mp3', 1)");
  library->close();
  ReadOnlyFile readOnly(libraryPath(host.dataDir()));
  // Root may write to a file regardless of its permission bits, in which case the refusals below
  // could not occur.
  if (!readOnly.ok()) GTEST_SKIP() << "cannot make a file read-only for root here";
  // The fixture's first connection was opened while the file was writable. The new one replaces it
  // before start(), so the commands are installed on the read-only library.
  library = openTrackLibrary(libraryPath(host.dataDir()));
  start();
  EXPECT_EQ(invoke("addTrack |p/m/b.mp3|b1|d1"),
            "Error: addTrack: SQLITE_READONLY[8]: attempt to write a readonly database");
  EXPECT_EQ(invoke("updateTrackBPM |p/m/a.mp3|b1"),
            "Error: updateTrackBPM: SQLITE_READONLY[8]: attempt to write a readonly database");
  EXPECT_EQ(run("findMatchingBPM |b130"),
            (Calls{{"onMatchBPM", "|aA|t|b130.0|i1|p/m/a.mp3|l1"}, {"onMatchBPMDone", ""}}));
}

TEST_F(LibraryCommandsTest, CopyPlaylistCopiesInOrderAndReportsProgress) {
  start();
  const fs::path music = host.dir() / "music";
  writeFile(music / "one.mp3", std::string(3 << 20, '1'));
  writeFile(music / "two.mp3", std::string(1 << 20, '2'));
  invoke("addTrack |p" + (music / "one.mp3").string() + "|b1|d1");
  invoke("addTrack |p" + (music / "two.mp3").string() + "|b1|d1");
  fs::create_directories(host.dir() / "player");
  // The number in front of a copied name is the place in the order, not the track's id: two.mp3 is
  // track 2 but is asked for first and becomes 001_two.mp3. The 25 appears twice because it ends
  // the first file and begins the second.
  const Calls calls = run("copyPlaylist |o2,1|p" + (host.dir() / "player").string());
  EXPECT_EQ(test::readFile(host.dir() / "player" / "001_two.mp3"), std::string(1 << 20, '2'));
  EXPECT_EQ(test::readFile(host.dir() / "player" / "002_one.mp3"), std::string(3 << 20, '1'));
  // 1 MiB chunks over 4 MiB: 0 25 | 25 50 75 100, then the closing record.
  EXPECT_EQ(calls, (Calls{{"onCopyProgress", "|c0|p0"},
                          {"onCopyProgress", "|c0|p25"},
                          {"onCopyProgress", "|c0|p25"},
                          {"onCopyProgress", "|c0|p50"},
                          {"onCopyProgress", "|c0|p75"},
                          {"onCopyProgress", "|c0|p100"},
                          {"onCopyProgress", "|c2|p100|sdone|n2|m2|x0|f0|r"}}));
}

// Three real files, each several chunks long; the page cancels while the second is being
// copied. The hook makes the copy wait after each record until the page has handled it, so the
// cancel lands in the middle of the second file every time.
TEST_F(LibraryCommandsTest, CancelDuringTheSecondFileKeepsTheFirstAndLeavesNoPartialFile) {
  const fs::path music = host.dir() / "music";
  const fs::path player = host.dir() / "player";
  const std::size_t size = 256 * 1024;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    writeFile(music / name, std::string(size, name[0]));
  fs::create_directories(player);
  // Occupies the name the second file would get. If the copy wrote straight to its final name, the
  // cancel would leave this file cut short or overwritten.
  writeFile(player / "002_b.mp3", "an older copy");
  bool cancelled = false;
  host.onPageCall([&](const PageCall& call) {
    const core::FieldRecord record = core::parseFieldRecord(call.text);
    // Past the first file's third (33 %) and before the second's end (66 %).
    if (!cancelled && record['c'] == "0" && std::stoi(record['p']) >= 45) {
      cancelled = true;
      EXPECT_EQ(invoke("cancelCopyPlaylist"), "");
    }
  });
  LibraryCommandOptions options;
  // Each file of 256 KiB takes 16 chunks, 48 for all three. The 45 % that triggers the cancel is
  // first reached at chunk 22 (22/48 is 45.8 %), the sixth of the second file.
  options.copyChunkSize = 16 * 1024;
  options.afterCopyProgress = [this] { host.host().window().run([] {}); };
  start(options);
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    invoke("addTrack |p" + (music / name).string() + "|b1|d1");
  const Calls calls = run("copyPlaylist |o1,2,3|p" + player.string());

  EXPECT_TRUE(cancelled);
  EXPECT_EQ(test::readFile(player / "001_a.mp3"), std::string(size, 'a'));
  EXPECT_EQ(test::readFile(player / "002_b.mp3"), "an older copy");  // not replaced by a partial
  EXPECT_FALSE(fs::exists(player / "003_c.mp3"));
  // No temporary is left.
  EXPECT_EQ(test::namesIn(player), (std::vector<std::string>{"001_a.mp3", "002_b.mp3"}));
  ASSERT_GE(calls.size(), 3u);
  // A cancelled copy sends this one extra record, directly before the closing one. The closing
  // record then says that one of three files was copied, and still shows 100 %.
  EXPECT_EQ(calls[calls.size() - 2], (PageCall{"onCopyProgress", "|c1|p0"}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), PageCall{"onCopyProgress", "|c1|p0"}), 1);
  EXPECT_EQ(calls.back(), (PageCall{"onCopyProgress", "|c2|p100|scancelled|n1|m3|x0|f0|r"}));
  // The last two records are left out, as their percentages do not measure progress. Writing i + 2
  // on the left avoids the unsigned wrap that size() - 2 would give for a short list. The limit of
  // 50 % is chunk 24 of 48, the middle of the second file.
  for (std::size_t i = 0; i + 2 < calls.size(); ++i) {
    const int percent = std::stoi(core::parseFieldRecord(calls[i].text)['p']);
    EXPECT_LE(percent, 50) << calls[i].text;  // nothing of the second file's second half
  }
}

TEST_F(LibraryCommandsTest, CancelAfterTheLastFileGivesOnlyTheClosingRecord) {
  start();
  writeFile(host.dir() / "music" / "a.mp3", "abc");
  invoke("addTrack |p" + (host.dir() / "music" / "a.mp3").string() + "|b1|d1");
  fs::create_directories(host.dir() / "player");
  run("copyPlaylist |o1|p" + (host.dir() / "player").string());
  // The copy has ended and its records, the closing one included, are dropped here. Any call seen
  // afterwards could only come from the late cancel, which must cause none.
  host.clearCalls();
  invoke("cancelCopyPlaylist");
  host.waitIdle();
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(fs::exists(host.dir() / "player" / "001_a.mp3"));
}

// The closing record says what was copied, what was missing and what failed, and a destination
// that cannot take files is refused before anything is copied.
TEST_F(LibraryCommandsTest, TheClosingCopyRecordTellsWhatWasCopiedMissingAndRefused) {
  start();
  const fs::path music = host.dir() / "music";
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    writeFile(music / name, std::string(1000, name[0]));
  // gone.mp3 is added as track 2 but never written to disk, so the library knows a track whose
  // file is missing. This also makes b.mp3 track 3 and c.mp3 track 4.
  for (const char* name : {"a.mp3", "gone.mp3", "b.mp3", "c.mp3"}) {
    invoke("addTrack |p" + (music / name).string() + "|b1|d1");
  }
  fs::create_directories(host.dir() / "player");
  writeFile(host.dir() / "a file", "not a folder");
  const std::string gone = (music / "gone.mp3").string();
  // In the closing record n counts the files copied, m the tracks asked for and x the missing
  // ones. Ordering 1,2,3,4 gives n3, m4 and x1 with the missing path as the reason; an id the
  // library does not have, such as 9, counts as missing too. A refused folder leaves n and x at 0.
  const struct {
    std::string order;
    std::string folder;
    std::string closing;
  } cases[] = {
      {"1,2,3,4", (host.dir() / "player").string(), "|c2|p100|sdone|n3|m4|x1|f0|r" + gone},
      {"1,9", (host.dir() / "player").string(),
       "|c2|p100|sdone|n1|m2|x1|f0|rtrack 9 is not in the library"},
      {"1,3", (host.dir() / "a file").string(),
       "|c2|p100|srefused|n0|m2|x0|f0|r" + (host.dir() / "a file").string() + " is not a folder"},
      // The reason is the system's own text ("<folder>: No such file or directory" on Linux).
      {"1,3", (host.dir() / "no such folder").string(),
       "|c2|p100|srefused|n0|m2|x0|f0|r" +
           platform::folderProblem((host.dir() / "no such folder").string())},
      {"1", (host.dir() / "a file" / "below").string(),
       "|c2|p100|srefused|n0|m1|x0|f0|r" +
           platform::folderProblem((host.dir() / "a file" / "below").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order + " to " + c.folder);
    const Calls calls = run("copyPlaylist |o" + c.order + "|p" + c.folder);
    // Stops here on an empty list, since back() below needs at least one call.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (PageCall{"onCopyProgress", c.closing}));
    if (c.closing.find("refused") != std::string::npos) {
      EXPECT_EQ(calls.size(), 1u) << "nothing was copied";
    }
  }
  // A missing destination is refused, not created.
  EXPECT_FALSE(fs::exists(host.dir() / "no such folder"));
}

TEST_F(LibraryCommandsTest, AFolderWithoutWriteAccessIsRefusedBeforeAnythingIsCopied) {
  start();
  writeFile(host.dir() / "music" / "a.mp3", "abc");
  invoke("addTrack |p" + (host.dir() / "music" / "a.mp3").string() + "|b1|d1");
  const fs::path locked = host.dir() / "locked";
  fs::create_directories(locked);
  // The folder can still be listed and entered, so only the lack of write access can be the reason
  // for the refusal.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Asked while the permission is taken away, because some users, root among them, can write
  // anyway and the refusal would not happen.
  const bool enforced = ::access(locked.string().c_str(), W_OK) != 0;
  const Calls calls = run("copyPlaylist |o1|p" + locked.string());
  // Given back before the skip and the checks, so that the folder is writable again whichever way
  // the test ends.
  fs::permissions(locked, fs::perms::owner_all);
  if (!enforced) GTEST_SKIP() << "write permission is not enforced for this user";
  EXPECT_EQ(calls,
            (Calls{{"onCopyProgress", "|c2|p100|srefused|n0|m1|x0|f0|rnothing can be written in " +
                                          locked.string() + ": Permission denied"}}));
  // Finding out that the folder cannot be written must leave no trial file in it either.
  EXPECT_TRUE(fs::is_empty(locked));
}

}  // namespace
}  // namespace pulsewright::library
