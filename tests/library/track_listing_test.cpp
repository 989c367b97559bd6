// The batched track listing and the removal of tracks, by themselves and through the host.

#include "library/track_listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "library/library_commands.h"
#include "library/schema.h"
#include "tests/library/library_test_support.h"
#include "tests/support/host_fixture.h"

namespace pulsewright::library {
namespace {

using test::HostFixture;
using test::PageCall;
using test::rowsOf;

class TrackListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library is built here and not in its declaration because its path needs the host's data
    // folder, and host is constructed after it.
    library = std::make_unique<TrackLibrary>(std::chrono::milliseconds(100));
    library->open(libraryPath(host.dataDir()));
    ensureSchema(*library);
  }
  // Work started through the host may still use the library, so it has to finish before the
  // members are destroyed.
  void TearDown() override { host.waitIdle(); }

  // Play length and the Submitted flag are fixed, which is why the expected batches below all
  // carry l200.
  void insert(const std::string& artist, const std::string& title, double bpm,
              const std::string& path, int detection) {
    library->execute(
        "INSERT INTO tracks (Artist, Title, BPM, LastPath, PlayLen, Detection, Submitted) "
        "VALUES (?1, ?2, ?3, ?4, 200, ?5, 0)",
        {std::string_view(artist), std::string_view(title), bpm, std::string_view(path),
         std::int64_t{detection}});
  }

  // Runs the listing directly, without the host, and collects what it sends. With cancelled set,
  // the flag is already up before the first batch.
  std::vector<std::string> list(const std::string& arguments, bool cancelled = false) {
    std::vector<std::string> batches;
    std::atomic<bool> cancel{cancelled};
    sendTrackList(*library, readListRequest(arguments), cancel, [&](std::string_view batch) {
      // The view is copied into a string, so the comparison does not depend on how long the
      // sender's buffer lives.
      batches.emplace_back(batch);
      return true;
    });
    return batches;
  }

  // Declared before host so that it is destroyed after it: install gives the host a reference to
  // this library.
  std::unique_ptr<TrackLibrary> library;
  HostFixture host;
};

TEST_F(TrackListingTest, RowsComeInBatchesAndTheLastOneIsMarked) {
  insert("A", "One", 120, "/m/1.mp3", 1);
  insert("B", "Two", 85.5, "/m/2.mp3", 2);
  insert("C", "Three", 170, "/m/3.mp3", 1);
  // In the request n is the batch size, but in a batch it is the running total: 2 after the first,
  // 3 after the second. The r value comes back unchanged, and x turns from 0 to 1 on the last
  // batch.
  EXPECT_EQ(list("|rq7|n2"),
            (std::vector<std::string>{
                "|rq7|n2|x0|i1|aA|tOne|b120.0|p/m/1.mp3|l200|d1|i2|aB|tTwo|b85.5|p/m/2.mp3|l200|d2",
                "|rq7|n3|x1|i3|aC|tThree|b170.0|p/m/3.mp3|l200|d1"}));
  // A batch size that divides the rows exactly still ends with the marked batch, not an empty one.
  const auto exact = list("|rq|n3");
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].substr(0, 11), "|rq|n3|x1|i");
}

TEST_F(TrackListingTest, BatchSizesOutsideTheLimitsAreKeptInside) {
  struct Case {
    const char* arguments;
    std::size_t rows;
  };
  // No value gives the default. 0, -5 and "abc", which reads as no number, rise to 1, 999999 falls
  // to the maximum, and 50 lies within the limits and is kept.
  for (const Case& c : {Case{"", kDefaultListBatch}, Case{"|n0", 1}, Case{"|n-5", 1},
                        Case{"|n999999", kMaxListBatch}, Case{"|nabc", 1}, Case{"|n50", 50}}) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(readListRequest(c.arguments).batchRows, c.rows);
  }
}

TEST_F(TrackListingTest, NoValueCanStartARowOfItsOwn) {
  // The bar separates fields, so the title would otherwise look like a new row with id 99. Bars
  // inside values are sent as colons, in the artist and the path too.
  insert("AC|DC", "x|i99|aFake", 100, "/m/odd|name.mp3", 1);
  const auto batches = list("|r1");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], "|r1|n1|x1|i1|aAC:DC|tx:i99:aFake|b100.0|p/m/odd:name.mp3|l200|d1");
}

TEST_F(TrackListingTest, EmptyAndCancelledRunsStillEndWithTheLastBatch) {
  // An empty table still produces one batch with a total of 0, so the receiver learns that the run
  // is over.
  EXPECT_EQ(list("|r1"), (std::vector<std::string>{"|r1|n0|x1"}));
  insert("A", "One", 120, "/m/1.mp3", 1);
  insert("B", "Two", 121, "/m/2.mp3", 1);
  // c1 tells a cancelled run from one that simply found nothing.
  EXPECT_EQ(list("|r2|n1", true), (std::vector<std::string>{"|r2|n0|x1|c1"}));

  // A cancel while the page takes a batch stops the run before the next one, although that one
  // has been read meanwhile.
  insert("C", "Three", 122, "/m/3.mp3", 1);
  std::vector<std::string> batches;
  std::atomic<bool> cancel{false};
  sendTrackList(*library, readListRequest("|r3|n1"), cancel, [&](std::string_view batch) {
    batches.emplace_back(batch);
    cancel = true;
    return true;
  });
  // The closing batch repeats n1: the total counts rows delivered, not rows read ahead.
  EXPECT_EQ(batches, (std::vector<std::string>{"|r3|n1|x0|i1|aA|tOne|b120.0|p/m/1.mp3|l200|d1",
                                               "|r3|n1|x1|c1"}));
}

TEST_F(TrackListingTest, ThroughTheHostEveryBatchReachesOnTrackList) {
  for (int i = 0; i < 5; ++i)
    insert("A", "T" + std::to_string(i), 100 + i, "/m/" + std::to_string(i), 1);
  library::install(host.host(), *library);
  host.start();
  // The call answers with an empty string, and the rows arrive separately through onTrackList. The
  // calls are therefore counted only after waitIdle.
  EXPECT_EQ(host.invoke("listTracks |rL|n2"), "");
  host.waitIdle();
  const auto calls = host.calls();
  // Five rows at two per batch come as 2, 2 and 1, and the last batch carries the total of 5.
  ASSERT_EQ(calls.size(), 3u);
  for (const PageCall& call : calls) EXPECT_EQ(call.function, "onTrackList");
  EXPECT_EQ(calls[2].text.substr(0, 9), "|rL|n5|x1");

  // Ids 2 and 4 are removed. The word, the empty entry and the unknown id 999 remove nothing and
  // do not stop the others.
  EXPECT_EQ(host.invoke("removeTracks |l2,4,nonsense,,999"), "");
  EXPECT_EQ(rowsOf(*library, "SELECT id FROM tracks ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1"}, {"3"}, {"5"}}));
  // An empty list must not turn into a removal without a condition, so the three rows stay.
  EXPECT_EQ(host.invoke("removeTracks |l"), "");
  EXPECT_EQ(rowsOf(*library, "SELECT count(*) FROM tracks"),
            (std::vector<std::vector<std::string>>{{"3"}}));
}

}  // namespace
}  // namespace pulsewright::library
