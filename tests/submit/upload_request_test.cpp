// The upload: the request's bytes as the service receives them, the steps and their counts, the
// reply, https, proxies from the environment and the failures.

#include "submit/upload_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "tests/submit/service_process.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::submit {
namespace {

using test::readFile;
using test::RecordedRequest;
using test::ServiceOptions;
using test::ServiceProcess;
using test::writeFile;

// The generator's sequence is fixed by the C++ standard, so a given size and seed yield the same
// bytes on every run and a failure can be repeated.
std::string randomBytes(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Spells out the multipart body independently of the code under test, so a wrong line break or
// part order shows up as a difference. The archive part comes before the userid part, an empty
// line ends each part's headers, and the last boundary carries two extra dashes.
std::string expectedBody(const std::string& boundary, const std::string& fileName,
                         const std::string& type, const std::string& archive,
                         const std::string& userId) {
  return "--" + boundary + "\r\n" +
         "Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"" + fileName +
         "\"\r\n" + "Content-Type: " + type + "\r\n\r\n" + archive + "\r\n" +  //
         "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"userid\"\r\n\r\n" +
         userId + "\r\n" +  //
         "--" + boundary + "--\r\n";
}

// Gives an empty string when the header does not start with the expected prefix; a body built with
// that then fails the comparison instead of the helper throwing.
std::string boundaryOf(const RecordedRequest& request) {
  const std::string type = request.header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  return type.rfind(prefix, 0) == 0 ? type.substr(prefix.size()) : std::string();
}

// One progress report. The defaulted equality lets whole sequences of steps be compared with a
// single EXPECT_EQ.
struct Step {
  std::uint64_t posted;
  std::uint64_t total;
  bool operator==(const Step&) const = default;
};

TEST(UploadBody, StepsAddUpToTheAnnouncedLengthAndStopOnAShortArchive) {
  struct Case {
    std::size_t archiveSize;
    std::size_t readable;  // bytes the archive really gives
    bool complete;
  };
  // 1300 bytes are not a multiple of 512, so the last piece is a partial one. The second case runs
  // dry after 1000 of the 1300 announced bytes, the third before its first byte.
  for (const Case& c : {Case{1300, 1300, true}, Case{1300, 1000, false}, Case{10, 0, false}}) {
    SCOPED_TRACE(c.readable);
    const std::string bytes = randomBytes(c.readable);
    std::size_t at = 0;
    // The body is told archiveSize but can draw only on the readable bytes. Once those are used up
    // the reader returns 0, which is how a short archive shows itself.
    UploadBody body(
        "B", "/a/b.zip", kZipType, c.archiveSize,
        [&](char* buffer, std::size_t count) {
          const std::size_t given = std::min(count, bytes.size() - at);
          std::copy_n(bytes.data() + at, given, buffer);
          at += given;
          return given;
        },
        "user");
    std::string all;
    bool ok = true;
    while (ok && !body.finished()) ok = body.nextStep(all);
    EXPECT_EQ(ok, c.complete);
    // A body that stopped early has no complete form to compare, so for those cases the false
    // result is the whole expectation.
    if (c.complete) {
      EXPECT_EQ(all.size(), body.length());
      EXPECT_EQ(all, expectedBody("B", "/a/b.zip", "application/zip", bytes, "user"));
    }
  }
}

// Tests change archive and userId before calling upload(), which reads their current values. The
// fixture names an archive but writes none, which the missing-archive test relies on. The folder
// name holds a space so that paths with spaces are exercised throughout.
class UploadTest : public ::testing::Test {
 protected:
  test::ProxyEnvironment proxies;  // the machine's proxy settings must not reach 127.0.0.1
  test::TempDir dir;
  std::filesystem::path archive = dir / "data dir" / "0123456789ABCDEF0123456789ABCDEF.zip";
  std::string userId = "0123456789ABCDEF0123456789ABCDEF";
  std::vector<Step> steps;

  // Appends each report to steps without clearing it first, so a test that checks the steps of a
  // later upload must clear them itself.
  UploadResult upload(const std::string& url, const UploadOptions& options = {}) {
    return uploadSubmission(
        url, archive.string(), userId,
        [this](std::uint64_t posted, std::uint64_t total) {
          steps.push_back({posted, total});
        },
        options);
  }
};

TEST_F(UploadTest, TheServiceReceivesTheRequestByteForByte) {
  const std::string bytes = std::string("PK\x03\x04", 4) + randomBytes(996);
  writeFile(archive, bytes);
  ServiceProcess service(dir / "service", ServiceOptions{.reply = "|i17"});
  const UploadResult result = upload(service.url());
  ASSERT_TRUE(result.completed) << result.failure;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.reply, "|i17");
  EXPECT_TRUE(result.archiveSent);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.checks, "ok\n");
  EXPECT_EQ(request.raw.substr(0, request.raw.find("\r\n")), "POST /velo-upload.php HTTP/1.1");
  EXPECT_EQ(request.header("User-Agent"), "My User Agent v1.0");
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(service.port()));
  EXPECT_EQ(request.header("Transfer-Encoding"), "");
  EXPECT_EQ(request.header("Expect"), "");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body().size()));

  const std::string boundary = boundaryOf(request);
  const std::string prefix = "----PulsewrightFormBoundary-";
  ASSERT_EQ(boundary.size(), prefix.size() + 33) << boundary;
  EXPECT_EQ(boundary.substr(0, prefix.size()), prefix);
  EXPECT_EQ(boundary.back(), '-');
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", prefix.size()), boundary.size() - 1)
      << boundary;
  // The file name is the archive's own, without the local folders (home folder, login name).
  EXPECT_EQ(request.body(), expectedBody(boundary, "0123456789ABCDEF0123456789ABCDEF.zip",
                                         "application/zip", bytes, userId));
  EXPECT_EQ(request.fileName, "0123456789ABCDEF0123456789ABCDEF.zip");
  EXPECT_EQ(request.body().find(archive.parent_path().string()), std::string::npos);
  EXPECT_EQ(request.userId, userId);
  EXPECT_EQ(request.archive, bytes);
}

TEST_F(UploadTest, StepsAndTheirCountsFollowTheData) {
  struct Case {
    std::size_t archiveSize;
    std::string userId;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {1000,
       std::string(32, 'A'),
       {{0, 1032}, {0, 1032}, {512, 1032}, {1000, 1032}, {1000, 1032}, {1032, 1032}, {1032, 1032}}},
      {512, "42", {{0, 514}, {0, 514}, {512, 514}, {512, 514}, {514, 514}, {514, 514}}},
      {0, "42", {{0, 2}, {0, 2}, {0, 2}, {2, 2}, {2, 2}}},
      {3, "", {{0, 3}, {0, 3}, {3, 3}, {3, 3}, {3, 3}}},
  };
  ServiceProcess service(dir / "service");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archiveSize);
    steps.clear();
    writeFile(archive, randomBytes(c.archiveSize));
    userId = c.userId;
    const UploadResult result = upload(service.url());
    ASSERT_TRUE(result.completed) << result.failure;
    EXPECT_EQ(steps, c.steps);
    const RecordedRequest request = service.requests().back();
    EXPECT_EQ(request.checks, "ok\n");
    EXPECT_EQ(request.body(), expectedBody(boundaryOf(request), archive.filename().string(),
                                           "application/octet-stream", readFile(archive), userId));
  }
}

TEST_F(UploadTest, ALargeArchiveGoesOutWithoutExpectOrChunks) {
  // Seven bytes past a multiple of 512: 1572871 bytes make 3072 full pieces and one of 7, so 1 +
  // 3073 + 4 = 3078 steps are expected.
  const std::string bytes = randomBytes(1536 * 1024 + 7, 3);
  writeFile(archive, bytes);
  ServiceProcess service(dir / "service");
  const UploadResult result = upload(service.url());
  ASSERT_TRUE(result.completed) << result.failure;
  const RecordedRequest request = service.requests().at(0);
  EXPECT_EQ(request.checks, "ok\n");
  EXPECT_EQ(request.archive, bytes);
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body().size()));
  // 1 + ceil(N / 512) + 4 steps, the posted counts never falling.
  EXPECT_EQ(steps.size(), 1 + (bytes.size() + 511) / 512 + 4);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    // This has to hold before the next check, because the counts are unsigned and a falling one
    // would wrap to a huge difference.
    ASSERT_LE(steps[i - 1].posted, steps[i].posted);
    ASSERT_LE(steps[i].posted - steps[i - 1].posted, 512u);
  }
}

TEST_F(UploadTest, EveryUploadHasAFreshBoundary) {
  writeFile(archive, "x");
  ServiceProcess service(dir / "service");
  ASSERT_TRUE(upload(service.url()).completed);
  ASSERT_TRUE(upload(service.url()).completed);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(boundaryOf(requests[0]), boundaryOf(requests[1]));
}

// completed says that the exchange ran to its end, not that the service accepted it; callers must
// look at status for that.
TEST_F(UploadTest, AnyStatusIsACompletedUpload) {
  writeFile(archive, "x");
  ServiceProcess service(dir / "service", ServiceOptions{.status = 404});
  const UploadResult result = upload(service.url());
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(result.reply, "");
}

TEST_F(UploadTest, AMissingArchiveGoesOutEmpty) {
  ServiceProcess service(dir / "service");
  const UploadResult result = upload(service.url());
  EXPECT_TRUE(result.completed);
  EXPECT_FALSE(result.archiveSent);
  const RecordedRequest request = service.requests().at(0);
  EXPECT_EQ(request.body(), expectedBody(boundaryOf(request), archive.filename().string(),
                                         "application/octet-stream", "", userId));
}

TEST_F(UploadTest, QuotesAndLineBreaksInThePathCannotBreakTheForm) {
  archive = dir / "odd\"name\r\n.zip";
  writeFile(archive, "x");
  ServiceProcess service(dir / "service");
  ASSERT_TRUE(upload(service.url()).completed);
  const RecordedRequest request = service.requests().at(0);
  EXPECT_EQ(request.checks, "ok\n");
  EXPECT_EQ(request.fileName, "odd%22name%0D%0A.zip");
}

// Progress reports must not begin until a connection exists, so a refused connection leaves steps
// empty and gives a failure text.
TEST_F(UploadTest, AnUnreachableServiceFailsBeforeTheFirstStep) {
  writeFile(archive, "x");
  const UploadResult result =
      upload("http://127.0.0.1:" + std::to_string(test::closedPort()) + "/velo-upload.php");
  EXPECT_FALSE(result.completed);
  EXPECT_FALSE(result.failure.empty());
  EXPECT_TRUE(steps.empty());
}

TEST_F(UploadTest, WhereAnUploadFailsIsTold) {
  ServiceProcess service(dir / "service");
  // The archive shrinks once the request has begun: its data runs short on this machine.
  writeFile(archive, std::string(2000, 'z'));
  std::vector<Step> seen;
  const UploadResult shrunk = uploadSubmission(service.url(), archive.string(), userId,
                                               [&](std::uint64_t posted, std::uint64_t total) {
                                                 if (seen.empty())
                                                   std::filesystem::resize_file(archive, 100);
                                                 seen.push_back({posted, total});
                                               });
  EXPECT_FALSE(shrunk.completed);
  EXPECT_TRUE(shrunk.localFailure);
  EXPECT_EQ(shrunk.failure, "reading the archive failed");
  // An archive that is not there, or is no ZIP archive, when one is required: no request. A
  // service of its own, which the cut-short request above may still be reaching.
  ServiceProcess untouched(dir / "untouched service");
  std::filesystem::remove(archive);
  const UploadResult missing = upload(untouched.url(), {.requireArchive = true});
  EXPECT_TRUE(missing.localFailure);
  EXPECT_FALSE(missing.archiveSent);
  writeFile(archive, "plain text");
  const UploadResult notZip = upload(untouched.url(), {.requireZip = true});
  EXPECT_TRUE(notZip.localFailure);
  EXPECT_EQ(notZip.failure, "the archive is not a ZIP archive");
  EXPECT_TRUE(untouched.requests().empty());
  // The network failing is not local.
  const UploadResult unreachable =
      upload("http://127.0.0.1:" + std::to_string(test::closedPort()) + "/velo-upload.php");
  EXPECT_FALSE(unreachable.completed);
  EXPECT_FALSE(unreachable.localFailure);
}

TEST_F(UploadTest, OnlyHttpAndHttpsAreSpoken) {
  writeFile(archive, "x");
  // Two other schemes, a malformed address and an empty one. steps is not cleared between them, so
  // each check also covers the addresses before it.
  for (const std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", ""}) {
    SCOPED_TRACE(url);
    const UploadResult result = upload(url);
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(steps.empty());
  }
}

TEST_F(UploadTest, HttpsWorks) {
  const auto cert = dir / "cert.pem";
  const auto key = dir / "key.pem";
  // The certificate is self-signed and names the IP address as a subject alternative name, since
  // the client connects by address. The key is left unencrypted so that no passphrase is needed.
  // The openssl tool must be installed.
  ASSERT_EQ(test::runShell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                           key.string() + "' -out '" + cert.string() + "' 2>/dev/null"),
            0);
  writeFile(archive, "secure bytes");
  ServiceProcess service(
      dir / "service",
      ServiceOptions{.reply = "|i9", .tlsCert = cert.string(), .tlsKey = key.string()});
  ASSERT_EQ(service.url().rfind("https://", 0), 0u);
  // Being self-signed, the certificate serves as its own authority file.
  const UploadResult result = upload(service.url(), UploadOptions{.caFile = cert.string()});
  ASSERT_TRUE(result.completed) << result.failure;
  EXPECT_EQ(result.reply, "|i9");
  EXPECT_EQ(service.requests().at(0).archive, "secure bytes");

  // Without trusting the certificate the upload fails.
  steps.clear();
  EXPECT_FALSE(upload(service.url()).completed);
}

// A plain ServiceProcess plays the proxy. Names under .invalid never resolve, so the upload can
// complete only if the request goes to the proxy, and the request line must then carry the full
// URL instead of just the path.
TEST_F(UploadTest, AProxyFromTheEnvironmentCarriesTheRequest) {
  writeFile(archive, "x");
  ServiceProcess proxy(dir / "proxy");
  proxies.set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  const UploadResult result = upload("http://submission.example.invalid/velo-upload.php");
  ASSERT_TRUE(result.completed) << result.failure;
  const RecordedRequest request = proxy.requests().at(0);
  EXPECT_EQ(request.raw.substr(0, request.raw.find("\r\n")),
            "POST http://submission.example.invalid/velo-upload.php HTTP/1.1");
  EXPECT_EQ(request.checks, "ok\n");
}

TEST_F(UploadTest, AbandonEndsAnUploadThatWaitsForItsReply) {
  writeFile(archive, "x");
  // The service never answers within the test's life; only abandon can end the wait.
  ServiceProcess service(dir / "service", ServiceOptions{.delaySeconds = 600});
  std::atomic<bool> abandon{false};
  const UploadResult result = uploadSubmission(
      service.url(), archive.string(), userId,
      [&](std::uint64_t posted, std::uint64_t total) {
        // The total is 33 here, one archive byte plus the 32-character id, so the flag is not
        // raised until the id has been counted too. From then on the abandon callback returns true
        // and the wait for the reply ends as a failed upload.
        if (posted == total) abandon = true;  // the body is out: now give up
      },
      UploadOptions{.abandon = [&] { return abandon.load(); }});
  EXPECT_FALSE(result.completed);
}

}  // namespace
}  // namespace pulsewright::submit
