// The submission run through the page's commands, on a real host, library and local service.

#include "submit/submission_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/registry_text.h"
#include "platform/log.h"
#include "submit/submit_commands.h"
#include "tests/submit/service_process.h"
#include "tests/submit/submit_test_support.h"
#include "tests/support/host_fixture.h"

namespace pulsewright::submit {
namespace {

using test::insertPlaylist;
using test::insertTrack;
using test::PageCall;
using test::readFile;
using test::ServiceOptions;
using test::ServiceProcess;

// Its 32 characters are also the size of the user id part in the upload arithmetic below.
constexpr char kUuid[] = "0123456789ABCDEF0123456789ABCDEF";

// The percentage passes through a float before it is printed with six decimals: 333 per mille is
// 33.3, whose nearest single-precision value prints as 33.299999. Values above 1000 are not
// capped, so 1250 gives 125.
TEST(SubmitProgress, PayloadIsTheSinglePrecisionPercentAndTheStage) {
  struct Case {
    std::uint32_t perMille;
    int stage;
    const char* text;
  };
  const Case cases[] = {{500, 0, "50.000000|0"},   {333, 0, "33.299999|0"},
                        {999, 2, "99.900002|2"},   {1000, 1, "100.000000|1"},
                        {1250, 0, "125.000000|0"}, {0, 2, "0.000000|2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(progressText(c.perMille, c.stage), c.text);
  }
}

// The part is multiplied by 1000 before the division and the remainder is dropped: 2000 / 3 is
// 666. For five billion the product is 5'000'000'000'000, far beyond 32 bits. A total of zero
// counts as complete, which also avoids dividing by zero.
TEST(SubmitProgress, PerMilleTruncatesIn64Bits) {
  EXPECT_EQ(perMille(1, 3), 333u);
  EXPECT_EQ(perMille(2, 3), 666u);
  EXPECT_EQ(perMille(5, 4), 1250u);
  EXPECT_EQ(perMille(5'000'000'000ULL, 10'000'000'000ULL), 500u);
  EXPECT_EQ(perMille(0, 0), 1000u);
}

TEST(SubmitIdentity, OnlyFileNameSafeTextNamesTheFiles) {
  for (const char* usable : {"42", kUuid, "a.b", "ID with blanks"}) {
    EXPECT_TRUE(isUsableIdentity(usable)) << usable;
  }
  // The identity becomes a file name, so path separators, the dot names, control characters, empty
  // text and 201 characters are refused. The explicit length 3 keeps the zero byte inside the
  // string; without it the text would end there and be a harmless "a".
  for (const std::string& unusable :
       {std::string(), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
        std::string("a\nb"), std::string("a\0b", 3), std::string(201, 'x')}) {
    EXPECT_FALSE(isUsableIdentity(unusable)) << unusable;
  }
}

TEST(SubmitPreview, TheAddressShownHoldsNoSecrets) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://service.example/velo-upload.php", "http://service.example/velo-upload.php"},
      {"https://user:secret@host:8443/velo-upload.php?key=abc#top",
       "https://host:8443/velo-upload.php"},
      {"http://a@b@host/x", "http://host/x"},
      {"http://host?token=1", "http://host"},
      {"host/velo-upload.php", "host/velo-upload.php"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(shownServiceAddress(c.url), c.shown);
  }
}

class SubmissionRunTest : public ::testing::Test {
 protected:
  // Declared first so that the proxy variables are cleared before the host exists and restored
  // only after it is gone, since changing the environment while other threads read it is
  // undefined.
  test::ProxyEnvironment proxies;
  test::HostFixture fixture;
  std::unique_ptr<library::TrackLibrary> library = test::openTestLibrary(fixture.dataDir());
  std::filesystem::path data{fixture.dataDir()};

  // Until a service hands out an ID, this value names the export and the archive and is sent as
  // the user id.
  void SetUp() override { fixture.host().identity().setUuid(kUuid); }

  // The commands are installed before the host starts. Settings a test wants the run to see are
  // written before this call.
  void install(const std::optional<std::string>& serviceUrl) {
    submit::install(fixture.host(), *library, serviceUrl);
    fixture.start();
  }

  // Runs submitBPM and waits until the run has ended.
  void submit() {
    // The command answers with empty text and the run goes on by itself, so results may be looked
    // at only after waitIdle().
    EXPECT_EQ(fixture.invoke("submitBPM"), "");
    fixture.waitIdle();
  }

  std::vector<std::string> progress(int stage) const {
    std::vector<std::string> texts;
    const std::string suffix = "|" + std::to_string(stage);
    for (const auto& call : fixture.callsTo("onSubmitProgress")) {
      // The size check comes first because the subtraction is unsigned: a text shorter than the
      // suffix would wrap round to a huge position and make compare throw.
      if (call.text.size() > suffix.size() &&
          call.text.compare(call.text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        texts.push_back(call.text);
      }
    }
    return texts;
  }

  // The page functions called, progress and what is left to send left out.
  std::vector<std::string> ends() const {
    std::vector<std::string> names;
    for (const auto& call : fixture.calls()) {
      if (call.function != "onSubmitProgress" && call.function != "onSubmitPreview")
        names.push_back(call.function);
    }
    return names;
  }

  // Unsent tracks with 100-character titles: an export of several packing blocks.
  void addTracksWithLongTitles(int count) {
    // The recursive query counts from 1 to count and makes one row for each number. Tempos run
    // from 100 to 149, so no row is left out of the export, and the number after the 100 letters
    // keeps titles distinct.
    library->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                     std::to_string(count) +
                     ") "
                     "INSERT INTO tracks (Artist,Title,Detection,BPM,Submitted,PlayLen) "
                     "SELECT 'Artist '||i, printf('%.100c', 'x')||i, 1, 100+i%50, 0, 200 FROM n");
  }

  int unsentRows() {
    // Counts tracks without a tempo as well, although an export leaves them out, so a successful
    // run need not bring this to zero.
    return library->queryInt(
        "SELECT (SELECT count(*) FROM tracks WHERE Submitted=0) + "
        "(SELECT count(*) FROM playlists WHERE Submitted=0)");
  }

  std::filesystem::path file(const std::string& name) const { return data / name; }

  // Two tracks with a tempo and two playlists; returns the export file they make.
  std::string addTwoTracksAndTwoPlaylists() {
    // The rows differ from their export on purpose: blanks around an artist and an album, a bar, a
    // NULL album, a NULL genre and a line feed in a description. Marking must still find them
    // after the run.
    library->execute(
        "INSERT INTO tracks (id,Artist,Title,Album,Year,Genre,Detection,BPM,Submitted,PlayLen) "
        "VALUES (7,'  Red|Blue ','Morning Run',NULL,'2004','Pop',1,128.5,0,215),"
        "(8,'Ann','Steady',' Hills ','1999',NULL,2,140.0,0,180)");
    library->execute(
        "INSERT INTO playlists (id,Name,Genre,Description,PlayLen,TracksOrder,Submitted) "
        "VALUES (3,'Warm up','','Easy start',1200,'7,9,12',0),"
        "(4,'Cool down','Chill','two\nlines',600,'8',0)");
    return "|TT|I7|aRed:Blue|tMorning Run|A|y2004|gPop|d1|b128.5|l215\r\n"
           "|TT|I8|aAnn|tSteady|AHills|y1999|g|d2|b140.0|l180\r\n"
           "|TP|i3|nWarm up|g|dEasy start|t1200|o7,9,12\r\n"
           "|TP|i4|nCool down|gChill|dtwo\r\nlines|t600|o8\r\n";
  }

  // The stage 2 texts that an upload of an archive and a user id reports, step by step.
  static std::vector<std::string> uploadProgress(std::uint64_t archiveSize,
                                                 std::uint64_t userIdSize) {
    // Each report gives the bytes sent before its step, and only the archive and the user id
    // count, not the form text around them. For an archive of 1000 bytes and an id of 32 the
    // values are 0, 0, 512, 1000, 1000, 1032, 1032, which is 0, 0, 496, 968, 968, 1000, 1000 per
    // mille.
    const std::uint64_t total = archiveSize + userIdSize;
    // This first zero is the archive part's head; the loop adds a second zero for its first block.
    std::vector<std::uint64_t> posted = {0};
    for (std::uint64_t sent = 0; sent < archiveSize;
         sent += std::min<std::uint64_t>(512, archiveSize - sent)) {
      posted.push_back(sent);
    }
    posted.push_back(archiveSize);  // the text part's head
    posted.push_back(archiveSize);  // the user id
    posted.push_back(total);        // the closing line
    posted.push_back(total);        // finishing the request
    std::vector<std::string> texts;
    for (auto value : posted) texts.push_back(progressText(perMille(value, total), 2));
    return texts;
  }
};

TEST_F(SubmissionRunTest, TwoTracksAndTwoPlaylistsGoOutWithTheirProgress) {
  const std::string exportFile = addTwoTracksAndTwoPlaylists();
  insertTrack(*library, {.title = "no tempo yet", .bpm = 0});
  ServiceProcess service(fixture.dir() / "service", ServiceOptions{.reply = "|i42\\r\\n"});
  install(service.url());
  submit();

  EXPECT_EQ(progress(0), (std::vector<std::string>{"25.000000|0", "50.000000|0", "75.000000|0",
                                                   "100.000000|0"}));
  // The export is shorter than one block: the first packing report is already the whole.
  EXPECT_EQ(progress(1), std::vector<std::string>{"100.000000|1"});
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(progress(2), uploadProgress(request.archive.size(), 32));
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
  EXPECT_EQ(fixture.callsTo("onSubmitDone").at(0).text, "|rsent");

  // The request: exact length, parts in order, the archive's file name without its folders,
  // the archive unpacking to the export file exactly.
  EXPECT_EQ(request.checks, "ok\n");
  EXPECT_EQ(request.archiveChecks, "ok\n");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body().size()));
  EXPECT_EQ(request.fileName, std::string(kUuid) + ".zip");
  EXPECT_EQ(request.raw.find(data.string()), std::string::npos) << "no local folder goes out";
  EXPECT_EQ(request.userId, kUuid);
  EXPECT_EQ(readFile(request.memberFolder / (std::string(kUuid) + ".txt")), exportFile);
  EXPECT_LT(request.body().find("name=\"uploadedfile\""), request.body().find("name=\"userid\""));
  EXPECT_NE(request.body().find("Content-Type: application/zip\r\n"), std::string::npos);

  // Done: files gone, exported rows marked, the track without a tempo (never sent) left alone.
  EXPECT_FALSE(std::filesystem::exists(file(std::string(kUuid) + ".txt")));
  EXPECT_FALSE(std::filesystem::exists(file(std::string(kUuid) + ".zip")));
  EXPECT_EQ(unsentRows(), 1);
  EXPECT_EQ(library->queryInt("SELECT count(*) FROM tracks WHERE Submitted=0 AND BPM=0"), 1);
}

TEST_F(SubmissionRunTest, ThePreviewSaysWhatGoesOutAndWhere) {
  addTwoTracksAndTwoPlaylists();
  insertTrack(*library, {.title = "no tempo yet", .bpm = 0});
  ServiceProcess service(fixture.dir() / "service");
  const std::string url = "http://someone:secret@127.0.0.1:" + std::to_string(service.port()) +
                          "/velo-upload.php?key=k";
  install(url);
  const std::string shown =
      "http://127.0.0.1:" + std::to_string(service.port()) + "/velo-upload.php";
  EXPECT_EQ(fixture.invoke("submitPreview"), "|t2|p2|u" + shown);
  submit();
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
  // Once the rows are marked the page hears what is left.
  EXPECT_EQ(fixture.callsTo("onSubmitPreview"),
            (std::vector<PageCall>{{"onSubmitPreview", "|t0|p0|u" + shown}}));
  EXPECT_EQ(fixture.invoke("submitPreview"), "|t0|p0|u" + shown);
}

TEST_F(SubmissionRunTest, ThePreviewWithoutAServiceHasNoAddress) {
  addTwoTracksAndTwoPlaylists();
  install(std::nullopt);
  EXPECT_EQ(fixture.invoke("submitPreview"), "|t2|p2|u");
}

TEST_F(SubmissionRunTest, TheServicesIdNamesTheNextRun) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service", ServiceOptions{.reply = "|i42\\r\\n"});
  install(service.url());
  submit();
  EXPECT_EQ(fixture.host().identity().id(), "42");
  EXPECT_EQ(core::RegistryText(fixture.host().settings(), core::kIdSetting).value(), "42");

  insertTrack(*library, {.title = "later", .bpm = 140});
  fixture.clearCalls();
  // Hold the files of the second run while its upload is under way.
  bool seen = false;
  fixture.onPageCall([&](const PageCall& call) {
    if (call.function == "onSubmitProgress" && call.text.ends_with("|2") && !seen) {
      seen = true;
      EXPECT_TRUE(std::filesystem::exists(file("42.txt")));
      EXPECT_TRUE(std::filesystem::exists(file("42.zip")));
    }
  });
  submit();
  EXPECT_TRUE(seen);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].userId, "42");
  EXPECT_EQ(requests[1].fileName, "42.zip");
  EXPECT_TRUE(std::filesystem::exists(requests[1].memberFolder / "42.txt"));
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
}

TEST_F(SubmissionRunTest, ABlankOrUnsafeIdChangesNothing) {
  for (const std::string reply : {"|i   \\t", "|x1", "|i../../elsewhere", "|ia/b"}) {
    SCOPED_TRACE(reply);
    // The four replies have different lengths, 7, 3, 17 and 5, which gives each service its own
    // record folder.
    ServiceProcess service(fixture.dir() / ("service" + std::to_string(reply.size())),
                           ServiceOptions{.reply = reply});
    // A fresh host and library for each reply, so an ID taken by mistake in one round cannot hide
    // in the next.
    test::HostFixture host;
    auto lib = test::openTestLibrary(host.dataDir());
    host.host().identity().setUuid(kUuid);
    insertTrack(*lib, {});
    submit::install(host.host(), *lib, service.url());
    host.start();
    host.invoke("submitBPM");
    host.waitIdle();
    EXPECT_EQ(host.host().identity().id(), "");
    EXPECT_EQ(core::RegistryText(host.host().settings(), core::kIdSetting).value(), "");
    // The rows did arrive, so a useless ID does not turn the run into a failure.
    EXPECT_EQ(host.callsTo("onSubmitDone").size(), 1u);
  }
}

TEST_F(SubmissionRunTest, AnUnreachableServiceCancelsAndKeepsEverything) {
  const std::string exportFile = addTwoTracksAndTwoPlaylists();
  install("http://127.0.0.1:" + std::to_string(test::closedPort()) + "/velo-upload.php");
  submit();
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitCancelled"});
  const std::string reason = fixture.callsTo("onSubmitCancelled").at(0).text;
  // Only the start is compared, since the error text after "|e" depends on the system.
  EXPECT_TRUE(reason.starts_with("|runreachable|e")) << reason;
  // Without a connection no upload step is reported, not even the one at zero.
  EXPECT_TRUE(progress(2).empty());
  EXPECT_EQ(unsentRows(), 4);
  const auto exportPath = file(std::string(kUuid) + ".txt");
  const auto archivePath = file(std::string(kUuid) + ".zip");
  EXPECT_EQ(readFile(exportPath), exportFile);
  // The archive stays behind complete: it unpacks to the very export file lying beside it.
  EXPECT_EQ(test::checkArchiveWithPython(archivePath, std::string(kUuid) + ".txt", exportPath), 0);
  EXPECT_EQ(fixture.host().identity().id(), "");
}

TEST_F(SubmissionRunTest, AnArchiveGoneBeforeTheUploadIsNotCountedAsSent) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service", ServiceOptions{.reply = "|i42"});
  install(service.url());
  // The packing report comes while the archive is still open for writing: removing its name
  // then leaves nothing for the upload to open.
  fixture.onPageCall([&](const PageCall& call) {
    // Later packing reports may come here again. Removing a name that is already gone returns
    // false and does not throw.
    if (call.text.ends_with("|1")) std::filesystem::remove(file(std::string(kUuid) + ".zip"));
  });
  submit();
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitCancelled"});
  // A local failure has its own reason, distinct from a service that cannot be reached.
  EXPECT_TRUE(fixture.callsTo("onSubmitCancelled").at(0).text.starts_with("|rfailed|e"));
  EXPECT_TRUE(service.requests().empty()) << "no request without the archive";
  EXPECT_EQ(unsentRows(), 4);
  EXPECT_EQ(fixture.host().identity().id(), "");
  EXPECT_TRUE(std::filesystem::exists(file(std::string(kUuid) + ".txt")));
}

TEST_F(SubmissionRunTest, ASecondSubmitWhileOneRunsIsRefusedAndTheRowsGoOnce) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  // The page asks again at every stage of the run: each time while it is under way.
  std::vector<std::string> replies;
  fixture.onPageCall([&](const PageCall& call) {
    if (call.function == "onSubmitProgress" && replies.size() < 3 &&
        call.text.ends_with("|" + std::to_string(replies.size()))) {
      replies.push_back(fixture.invoke("submitBPM"));
    }
  });
  submit();
  ASSERT_EQ(replies.size(), 3u);
  for (const std::string& reply : replies) {
    EXPECT_EQ(reply, "Error: submitBPM: a submission is already running; wait for its end");
  }
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
  EXPECT_EQ(unsentRows(), 0);

  // Once the run is over the next one starts (and finds nothing left to send).
  fixture.onPageCall({});
  fixture.clearCalls();
  submit();
  EXPECT_EQ(fixture.calls(), (std::vector<PageCall>{{"onSubmitDone", "|rnothing"}}));
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(SubmissionRunTest, TwoSubmitsOneAfterTheOtherSendOnce) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  const std::string first = fixture.invoke("submitBPM");
  const std::string second = fixture.invoke("submitBPM");
  fixture.waitIdle();
  EXPECT_EQ(first, "");
  // The second came while the first was running, or after it had ended with nothing left.
  if (second.empty()) {
    EXPECT_EQ(fixture.callsTo("onSubmitDone").size(), 2u);
    EXPECT_EQ(fixture.callsTo("onSubmitDone").at(1).text, "|rnothing");
  } else {
    EXPECT_EQ(second, "Error: submitBPM: a submission is already running; wait for its end");
  }
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests().at(0).archiveChecks, "ok\n");
  EXPECT_EQ(unsentRows(), 0);
}

TEST_F(SubmissionRunTest, AnArchiveThatIsNoLongerAZipIsNotSent) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  // Another writer puts other bytes under the archive's name while the run packs (as a second
  // run writing the same files did).
  fixture.onPageCall([&](const PageCall& call) {
    if (call.text.ends_with("|1")) {
      const auto archive = file(std::string(kUuid) + ".zip");
      std::filesystem::remove(archive);
      test::writeFile(archive, "|TT|I7|aRed:Blue\r\n");
    }
  });
  submit();
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitCancelled"});
  const std::string reason = fixture.callsTo("onSubmitCancelled").at(0).text;
  EXPECT_TRUE(reason.starts_with("|rfailed|e")) << reason;
  EXPECT_NE(reason.find("not a ZIP archive"), std::string::npos) << reason;
  EXPECT_EQ(unsentRows(), 4);
}

TEST_F(SubmissionRunTest, AnArchiveThatCannotBeReadDuringTheUploadIsALocalFailure) {
  addTracksWithLongTitles(300);  // an archive of several upload steps
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  fixture.onPageCall([&](const PageCall& call) {
    if (call.text == "0.000000|2")
      std::filesystem::resize_file(file(std::string(kUuid) + ".zip"), 600);
  });
  submit();
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitCancelled"});
  const std::string reason = fixture.callsTo("onSubmitCancelled").at(0).text;
  EXPECT_EQ(reason, "|rfailed|ethe upload failed on this computer: reading the archive failed");
  EXPECT_EQ(unsentRows(), 300);
  EXPECT_EQ(fixture.host().identity().id(), "");
}

TEST_F(SubmissionRunTest, AStatusOutside200To299SendsNothingAndSaysWhich) {
  // 302 is in the list to show that a redirect is treated as a refusal and not followed: one
  // request arrives and the run is cancelled.
  for (const int status : {500, 404, 302}) {
    SCOPED_TRACE(status);
    test::HostFixture host;
    auto lib = test::openTestLibrary(host.dataDir());
    host.host().identity().setUuid(kUuid);
    insertTrack(*lib, {.title = "kept", .bpm = 120});
    ServiceProcess service(host.dir() / "service",
                           ServiceOptions{.status = status, .reply = "|i99"});
    submit::install(host.host(), *lib, service.url());
    host.start();
    host.invoke("submitBPM");
    host.waitIdle();
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(host.callsTo("onSubmitDone").empty());
    ASSERT_EQ(host.callsTo("onSubmitCancelled").size(), 1u);
    EXPECT_EQ(host.callsTo("onSubmitCancelled")[0].text, "|rstatus|s" + std::to_string(status));
    EXPECT_EQ(lib->queryInt("SELECT count(*) FROM tracks WHERE Submitted=0"), 1);
    // After a refusal the export and the archive are kept, unlike after a successful run.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(host.dataDir()) /
                                        (std::string(kUuid) + ".txt")));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(host.dataDir()) /
                                        (std::string(kUuid) + ".zip")));
    EXPECT_EQ(host.host().identity().id(), "") << "an ID in a refused reply is not taken";
  }
}

TEST_F(SubmissionRunTest, RowsStoredOrChangedDuringTheUploadStayUnsent) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  long long newTrack = 0;
  long long newPlaylist = 0;
  // The page's handler of the first upload step stores rows, as the window thread may while a
  // run uploads: a new track, a new playlist, and a corrected tempo for an exported track.
  fixture.onPageCall([&](const PageCall& call) {
    // newTrack doubles as the flag for "already stored", so later upload reports add nothing.
    if (call.function == "onSubmitProgress" && call.text.ends_with("|2") && newTrack == 0) {
      newTrack = insertTrack(*library, {.title = "stored mid-upload", .bpm = 150});
      newPlaylist = insertPlaylist(*library, "saved mid-upload", "", "", 0, "");
      // Submitted is still 0 and the id is the same, so only the values tell this row from the
      // exported one: tempo 131 here, 140.0 in the file. Marking by id alone would lose the
      // correction.
      library->execute("UPDATE tracks SET BPM=131, Detection=2, Submitted=0 WHERE id=8");
    }
  });
  submit();
  ASSERT_NE(newTrack, 0);
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
  EXPECT_EQ(test::submittedOf(*library, "tracks", newTrack), 0);
  EXPECT_EQ(test::submittedOf(*library, "playlists", newPlaylist), 0);
  EXPECT_EQ(test::submittedOf(*library, "tracks", 8), 0);  // its new tempo was never sent
  EXPECT_EQ(test::submittedOf(*library, "tracks", 7), 1);
  EXPECT_EQ(test::submittedOf(*library, "playlists", 3), 1);
  EXPECT_EQ(test::submittedOf(*library, "playlists", 4), 1);
}

TEST_F(SubmissionRunTest, MarkingMatchesRowsWithOddBytesAndNulls) {
  // In SQL, NULL = NULL is not true, so marking has to match empty columns in another way. The
  // tempo 0.1 has no exact binary form and must still match after its trip through text.
  library->execute(
      "INSERT INTO tracks (id,Artist,Title,Album,Year,Genre,Detection,BPM,Submitted,PlayLen) "
      "VALUES (1,?1,?2,NULL,NULL,NULL,NULL,0.1,0,NULL)",
      {std::string_view(" q\"\\'\nx"), std::string_view("\xe9\xff\x01")});
  // The name is a tab, a backslash and a quote, and the description is only a line ending. Both
  // are trimmed for the file, so matching must use the raw text and not the exported value.
  insertPlaylist(*library, "\t\\\"", "", "\r\n", 0, "");
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  submit();
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
  EXPECT_EQ(unsentRows(), 0);
}

TEST_F(SubmissionRunTest, RowsWithNulsAndBlobsAreMarkedOnceSent) {
  // Values another tool wrote: text holding a NUL byte, BLOBs (with and without one).
  const struct {
    const char* column;
    const char* value;
  } trackCases[] = {
      {"Title", "CAST(x'41004200' AS TEXT)"},
      {"Title", "x'4142'"},
      {"Artist", "x'00ff0a'"},
      {"Album", "x''"},
      {"Year", "x'32303030'"},
      {"Genre", "CAST(x'00' AS TEXT)"},
      {"PlayLen", "x'313230'"},
  };
  for (const auto& c : trackCases) {
    library->execute(std::string("INSERT INTO tracks (") + c.column +
                     ",Detection,BPM,Submitted) VALUES (" + c.value + ",1,120,0)");
  }
  library->execute(
      "INSERT INTO playlists (Name,Description,TracksOrder,Submitted) VALUES "
      "(CAST(x'500050' AS TEXT),x'44',x'312c32',0),(x'00',CAST(x'0000' AS TEXT),'',0)");
  const int rows = static_cast<int>(std::size(trackCases)) + 2;
  ASSERT_EQ(unsentRows(), rows);
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  submit();
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
  EXPECT_EQ(unsentRows(), 0);
  // So the next run has nothing to send.
  fixture.clearCalls();
  submit();
  EXPECT_EQ(fixture.calls(), (std::vector<PageCall>{{"onSubmitDone", "|rnothing"}}));
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(SubmissionRunTest, ARowChangedToOtherBytesAfterItsExportStaysUnsent) {
  library->execute(
      "INSERT INTO tracks (id,Title,Detection,BPM,Submitted) VALUES "
      "(1,CAST(x'41004200' AS TEXT),1,120,0),(2,x'4142',1,120,0),(3,'',1,120,0)");
  const std::atomic<bool> notCancelled{false};
  const ExportResult exported =
      writeSubmissionFile(*library, file("marking.txt").string(), notCancelled, {});
  // The same text without its NUL's tail, a BLOB made text, an empty text made NULL.
  library->execute("UPDATE tracks SET Title=CAST(x'4100' AS TEXT) WHERE id=1");
  library->execute("UPDATE tracks SET Title='AB' WHERE id=2");
  library->execute("UPDATE tracks SET Title=NULL WHERE id=3");
  markExported(*library, exported);
  EXPECT_EQ(test::submittedOf(*library, "tracks", 1), 0);
  EXPECT_EQ(test::submittedOf(*library, "tracks", 3), 0);
  // A BLOB and a text of the same bytes read the same, and were exported the same.
  EXPECT_EQ(test::submittedOf(*library, "tracks", 2), 1);
}

TEST_F(SubmissionRunTest, MarkingIsAllOrNothing) {
  addTwoTracksAndTwoPlaylists();
  const std::atomic<bool> notCancelled{false};
  // Calls the writer directly and passes an empty callback, so progress reporting is optional. No
  // host or service takes part in this test.
  const ExportResult exported =
      writeSubmissionFile(*library, file("marking.txt").string(), notCancelled, {});
  ASSERT_EQ(exported.tracks.size(), 2u);
  // The second table's statement fails: the first table's marks must not stay.
  library->execute(
      "CREATE TRIGGER refuse BEFORE UPDATE ON playlists BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(markExported(*library, exported), library::CppSQLite3Exception);
  // Both tracks must be unsent again, which holds only if the two updates share one transaction
  // that is rolled back.
  EXPECT_EQ(unsentRows(), 4);
  // Once it can, it marks everything, and the connection is usable again.
  library->execute("DROP TRIGGER refuse");
  // The same result is used again: a failed marking does not use it up, and an open transaction
  // left from the failure would show here.
  markExported(*library, exported);
  EXPECT_EQ(unsentRows(), 0);
}

TEST_F(SubmissionRunTest, NothingUnsentEndsAtOnceWithoutTraffic) {
  // Each row misses the selection for its own reason: no tempo, a track already sent, a playlist
  // already sent.
  insertTrack(*library, {.bpm = 0});
  insertTrack(*library, {.bpm = 100, .submitted = 1});
  insertPlaylist(*library, "sent", "", "", 0, "", 1);
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  submit();
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
  // This still ends as done, but with a reason of its own, so the page can tell it from a real
  // upload.
  EXPECT_EQ(fixture.callsTo("onSubmitDone").at(0).text, "|rnothing");
  EXPECT_TRUE(fixture.callsTo("onSubmitProgress").empty());
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(file(std::string(kUuid) + ".txt")));
}

TEST_F(SubmissionRunTest, NoServiceConfiguredCancelsAtOnceAndSaysWhy) {
  addTwoTracksAndTwoPlaylists();
  const auto logPath = fixture.dir() / "log.txt";
  ASSERT_TRUE(platform::setLogFile(logPath.string()));
  install(std::nullopt);
  submit();
  platform::setLogFile("");
  // Compares the complete list of calls, progress included, so the run stopped before it exported
  // a single line.
  EXPECT_EQ(fixture.calls(), (std::vector<PageCall>{{"onSubmitCancelled", "|rnoservice"}}));
  EXPECT_EQ(unsentRows(), 4);
  EXPECT_FALSE(std::filesystem::exists(file(std::string(kUuid) + ".txt")));
  EXPECT_FALSE(std::filesystem::exists(file(std::string(kUuid) + ".zip")));
  EXPECT_NE(readFile(logPath).find("no submission service is configured"), std::string::npos);
}

TEST_F(SubmissionRunTest, TheSettingNamesTheServiceAndTheOptionOverridesIt) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess fromSetting(fixture.dir() / "setting");
  ServiceProcess fromOption(fixture.dir() / "option");
  core::RegistryText setting(fixture.host().settings(), core::kServiceUrlSetting);
  // The setting holds a working service as well, so a request going to the wrong one would be
  // recorded there and not just fail.
  setting = fromSetting.url();
  install(fromOption.url());
  submit();
  EXPECT_EQ(fromOption.requests().size(), 1u);
  EXPECT_TRUE(fromSetting.requests().empty());
}

TEST_F(SubmissionRunTest, TheSettingServesWithoutAnOverride) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service");
  core::RegistryText setting(fixture.host().settings(), core::kServiceUrlSetting);
  // The blank and the line feed around the address must be trimmed before use.
  setting = " " + service.url() + "\n";
  install(std::string());  // an empty option is no override
  submit();
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
}

TEST_F(SubmissionRunTest, CancelDuringTheExportFinishesTheWalkThenCancels) {
  const std::string exportFile = addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  fixture.onPageCall([&](const PageCall& call) {
    // The text is the first of four export reports, so the cancel arrives with one line complete
    // and three to go.
    if (call.text == "25.000000|0") fixture.invoke("cancelSubmit");
  });
  submit();
  // The walk is not broken off: the three rows left are still visited and reported.
  EXPECT_EQ(progress(0).size(), 4u);
  EXPECT_TRUE(progress(1).empty());
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitCancelled"});
  EXPECT_EQ(fixture.callsTo("onSubmitCancelled").at(0).text, "|rcancelled");
  EXPECT_EQ(readFile(file(std::string(kUuid) + ".txt")),
            exportFile.substr(0, exportFile.find("\r\n") + 2) + "|TT\r\n|TP\r\n|TP\r\n");
  EXPECT_FALSE(std::filesystem::exists(file(std::string(kUuid) + ".zip")));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(unsentRows(), 4);
}

TEST_F(SubmissionRunTest, CancelDuringPackingStopsItsReports) {
  // An export of several blocks: 3000 tracks with long titles.
  addTracksWithLongTitles(3000);
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  fixture.onPageCall([&](const PageCall& call) {
    // Cancelled from inside the first packing report, while most of the export is still unpacked.
    if (call.text.ends_with("|1")) fixture.invoke("cancelSubmit");
  });
  submit();
  EXPECT_EQ(progress(0).size(), 3000u);
  // One report, although an export of over 300000 bytes would give more: packing stops reporting
  // once the flag is seen.
  EXPECT_EQ(progress(1).size(), 1u);
  // Guards the test itself. If the export fitted into one block, the first report would already be
  // the whole and a single report would prove nothing.
  EXPECT_NE(progress(1)[0], "100.000000|1");
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitCancelled"});
  EXPECT_TRUE(std::filesystem::exists(file(std::string(kUuid) + ".txt")));
  // The cancelled archive is left in the folder next to the export, and nothing is sent.
  EXPECT_TRUE(std::filesystem::exists(file(std::string(kUuid) + ".zip")));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(unsentRows(), 3000);
}

TEST_F(SubmissionRunTest, SeveralBlocksRiseToTheWhole) {
  addTracksWithLongTitles(3000);
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  submit();
  const auto packing = progress(1);
  // More than two reports show that the packing really went block by block; otherwise the last
  // check could pass on a single report.
  ASSERT_GT(packing.size(), 2u);
  EXPECT_EQ(packing.back(), "100.000000|1");
  EXPECT_EQ(service.requests().at(0).checks, "ok\n");
  EXPECT_EQ(service.requests().at(0).archiveChecks, "ok\n");
  EXPECT_EQ(unsentRows(), 0);
}

TEST_F(SubmissionRunTest, CancelDuringTheUploadHasNoEffect) {
  addTwoTracksAndTwoPlaylists();
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  fixture.onPageCall([&](const PageCall& call) {
    // Repeats the cancel at each upload report, from the first to the last.
    if (call.text.ends_with("|2")) fixture.invoke("cancelSubmit");
  });
  submit();
  // Once the upload has begun the run is carried through, so the rows the service received are
  // also marked here.
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitDone"});
  EXPECT_EQ(unsentRows(), 0);
}

TEST_F(SubmissionRunTest, ALibraryFailureCancelsAndMarksNothing) {
  addTwoTracksAndTwoPlaylists();
  // The tracks can still be read, so the failure comes from the second table.
  library->execute("DROP TABLE playlists");
  ServiceProcess service(fixture.dir() / "service");
  install(service.url());
  submit();
  EXPECT_EQ(ends(), std::vector<std::string>{"onSubmitCancelled"});
  EXPECT_TRUE(service.requests().empty());
  // unsentRows() also reads playlists and would itself fail here, so the tracks are counted alone.
  EXPECT_EQ(library->queryInt("SELECT count(*) FROM tracks WHERE Submitted=0"), 2);
}

TEST_F(SubmissionRunTest, AnExportOrArchiveThatCannotBeWrittenCancels) {
  // The two names fail at different stages: ".txt" stops the export, ".zip" lets it finish and
  // stops the packing. Both must end the same way.
  for (const char* blocked : {".txt", ".zip"}) {
    SCOPED_TRACE(blocked);
    test::HostFixture host;
    auto lib = test::openTestLibrary(host.dataDir());
    host.host().identity().setUuid(kUuid);
    insertTrack(*lib, {});
    // A folder where the file should go: not even root can write it as a file.
    std::filesystem::create_directories(std::filesystem::path(host.dataDir()) /
                                        (std::string(kUuid) + blocked));
    ServiceProcess service(fixture.dir() / (std::string("service") + blocked));
    submit::install(host.host(), *lib, service.url());
    host.start();
    host.invoke("submitBPM");
    host.waitIdle();
    // Exactly one ending is expected, so an error in either stage must not be reported twice.
    EXPECT_EQ(host.callsTo("onSubmitCancelled").size(), 1u);
    EXPECT_TRUE(host.callsTo("onSubmitDone").empty());
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(lib->queryInt("SELECT count(*) FROM tracks WHERE Submitted=0"), 1);
  }
}

}  // namespace
}  // namespace pulsewright::submit
