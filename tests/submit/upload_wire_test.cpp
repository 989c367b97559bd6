// The upload as it goes out on every system (libcurl on Linux, WinINet on Windows), recorded by
// a server inside the test: the same table of cases must give the same request bytes, steps and
// counts on both.

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "platform/utf8_path.h"
#include "submit/upload_request.h"
#include "tests/submit/recording_server.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::submit {
namespace {

using test::RecordingReply;
using test::RecordingServer;
using test::writeFile;

std::string randomBytes(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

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

// A path as the program carries it: UTF-8 on every system.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

struct Request {
  std::string head;
  std::string body;
};

Request split(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, {}};
  return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

// The value of the boundary parameter of the head's Content-Type line.
std::string boundaryOf(const std::string& head) {
  const std::string key = "Content-Type: multipart/form-data; boundary=";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

struct Step {
  std::uint64_t posted;
  std::uint64_t total;
  bool operator==(const Step&) const = default;
};

class UploadWireTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::vector<Step> steps;

  UploadResult upload(const std::string& url, const std::filesystem::path& archive,
                      const std::string& userId, const UploadOptions& options = {}) {
    return uploadSubmission(
        url, utf8(archive), userId,
        [this](std::uint64_t posted, std::uint64_t total) {
          steps.push_back({posted, total});
        },
        options);
  }
};

// The request head both systems send, byte for byte: what the service sees of the client.
std::string expectedHead(int port, const std::string& boundary, std::size_t bodyLength,
                         const std::string& authorization = {}) {
  return "POST /velo-upload.php HTTP/1.1\r\n"
         "Host: 127.0.0.1:" +
         std::to_string(port) + "\r\n" + authorization +
         "User-Agent: My User Agent v1.0\r\n"
         "Accept: */*\r\n"
         "Cache-Control: no-cache\r\n"
         "Content-Type: multipart/form-data; boundary=" +
         boundary +
         "\r\n"
         "Content-Length: " +
         std::to_string(bodyLength) + "\r\n\r\n";
}

TEST_F(UploadWireTest, TheRequestStepsAndCountsAreTheSameOnEverySystem) {
  struct Case {
    std::string name;  // the archive's file name
    std::string archive;
    std::string userId;
    std::string type;
    std::vector<Step> steps;
  };
  const std::string zip = std::string("PK\x03\x04", 4) + randomBytes(996, 2);
  const Case cases[] = {
      {"0123456789ABCDEF0123456789ABCDEF.zip",
       zip,
       std::string(32, 'A'),
       "application/zip",
       {{0, 1032}, {0, 1032}, {512, 1032}, {1000, 1032}, {1000, 1032}, {1032, 1032}, {1032, 1032}}},
      {"with space & percent%22.zip",
       randomBytes(512),
       "42",
       "application/octet-stream",
       {{0, 514}, {0, 514}, {512, 514}, {512, 514}, {514, 514}, {514, 514}}},
      {"Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac.zip",
       "",
       "42",
       "application/octet-stream",
       {{0, 2}, {0, 2}, {0, 2}, {2, 2}, {2, 2}}},
      {"three.zip", "abc", "", "application/octet-stream", {{0, 3}, {0, 3}, {3, 3}, {3, 3}, {3, 3}}},
  };
  RecordingServer server(RecordingReply{.body = "|i17"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steps.clear();
    const auto archive = dir / "data dir" / platform::utf8Path(c.name);
    writeFile(archive, c.archive);
    const UploadResult result = upload(server.url(), archive, c.userId);
    ASSERT_TRUE(result.completed) << result.failure;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.reply, "|i17");
    EXPECT_EQ(steps, c.steps);
    const Request request = split(server.requests().back());
    const std::string boundary = boundaryOf(request.head);
    EXPECT_EQ(boundary.rfind("----PulsewrightFormBoundary-", 0), 0u) << request.head;
    EXPECT_EQ(request.head, expectedHead(server.port(), boundary, request.body.size()));
    EXPECT_EQ(request.body, expectedBody(boundary, c.name, c.type, c.archive, c.userId));
  }
}

TEST_F(UploadWireTest, ALargeArchiveGoesOutInStepsOfAtMost512Bytes) {
  const std::string bytes = randomBytes(200 * 1024 + 7, 3);
  const auto archive = dir / "big.zip";
  writeFile(archive, bytes);
  RecordingServer server;
  ASSERT_TRUE(upload(server.url(), archive, "user").completed);
  const Request request = split(server.requests().at(0));
  EXPECT_EQ(request.body, expectedBody(boundaryOf(request.head), "big.zip",
                                       "application/octet-stream", bytes, "user"));
  ASSERT_EQ(steps.size(), 1 + (bytes.size() + 511) / 512 + 4);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    ASSERT_LE(steps[i - 1].posted, steps[i].posted);
    ASSERT_LE(steps[i].posted - steps[i - 1].posted, 512u);
  }
  EXPECT_EQ(steps.back(), (Step{bytes.size() + 4, bytes.size() + 4}));
}

TEST_F(UploadWireTest, CredentialsInTheAddressGoOutAsBasicAndAreNeverShown) {
  const auto archive = dir / "a.zip";
  writeFile(archive, "x");
  RecordingServer server;
  const std::string address =
      "http://us%65r:s3cr%40t@127.0.0.1:" + std::to_string(server.port()) + "/velo-upload.php";
  ASSERT_TRUE(upload(address, archive, "id").completed);
  const Request request = split(server.requests().at(0));
  // base64("user:s3cr@t")
  EXPECT_EQ(request.head, expectedHead(server.port(), boundaryOf(request.head), request.body.size(),
                                       "Authorization: Basic dXNlcjpzM2NyQHQ=\r\n"));
  const UploadResult unreachable = upload(
      "http://user:s3cr%40t@127.0.0.1:" + std::to_string(test::unusedPort()) + "/velo-upload.php",
      archive, "id");
  EXPECT_FALSE(unreachable.completed);
  EXPECT_FALSE(unreachable.failure.empty());
  EXPECT_EQ(unreachable.failure.find("s3cr"), std::string::npos) << unreachable.failure;
}

TEST_F(UploadWireTest, StatusReplyAndFailuresAreTheSameOnEverySystem) {
  const auto archive = dir / "a.zip";
  writeFile(archive, std::string(2000, 'z'));
  {
    RecordingServer server(RecordingReply{.status = 404});
    const UploadResult result = upload(server.url(), archive, "id");
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.reply, "");
  }
  {
    // The archive shrinks once the request has begun: its data runs short on this machine.
    RecordingServer server;
    const UploadResult shrunk =
        uploadSubmission(server.url(), utf8(archive), "id", [&](std::uint64_t, std::uint64_t) {
          if (std::filesystem::file_size(archive) > 100) std::filesystem::resize_file(archive, 100);
        });
    EXPECT_FALSE(shrunk.completed);
    EXPECT_TRUE(shrunk.localFailure);
    EXPECT_EQ(shrunk.failure, "reading the archive failed");
  }
  steps.clear();
  const UploadResult unreachable = upload(
      "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/velo-upload.php", archive, "id");
  EXPECT_FALSE(unreachable.completed);
  EXPECT_FALSE(unreachable.localFailure);
  EXPECT_TRUE(steps.empty());
  for (const std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", ""}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(upload(url, archive, "id").completed);
    EXPECT_TRUE(steps.empty());
  }
}

TEST_F(UploadWireTest, AbandonEndsTheUploadWhileItSendsAndWhileItWaitsForTheReply) {
  const auto archive = dir / "a.zip";
  writeFile(archive, randomBytes(4000));
  // The service takes the request and never answers: only abandon ends the upload.
  for (const bool whileSending : {true, false}) {
    SCOPED_TRACE(whileSending);
    RecordingServer server(RecordingReply{.hold = true});
    std::atomic<std::size_t> announced{0};
    const UploadResult result = uploadSubmission(
        server.url(), utf8(archive), "id", [&](std::uint64_t, std::uint64_t) { ++announced; },
        UploadOptions{
            .abandon = [&] { return whileSending ? announced >= 3 : !server.requests().empty(); }});
    EXPECT_FALSE(result.completed);
    EXPECT_FALSE(result.localFailure);
    EXPECT_FALSE(result.failure.empty());
    if (!whileSending) EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace pulsewright::submit
