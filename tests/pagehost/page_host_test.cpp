// The page host driven over real sockets by a Boost.Beast client standing in for the browser.

#include "pagehost/page_host.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "json/json.h"
#include "platform/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace pulsewright::pagehost {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using json::JsonParseResult;
using json::jsonQuote;
using json::JsonValue;
using json::parseJson;
using test::TempDir;
using test::writeFile;

std::string str(beast::string_view text) { return {text.data(), text.size()}; }

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Sends one request on a connection of its own and returns the whole answer, with any status.
// Connection errors throw and so fail the test.
HttpReply httpRequest(unsigned short port, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      http::verb verb = http::verb::get) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request(verb, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // set replaces a field of the same name, so a case can pass its own Host in place of the one
  // written above.
  for (const auto& [name, value] : headers) request.set(name, value);
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast stops reading a response body at 8 MB unless told otherwise, and this raises the limit
  // to 64 MB.
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(verb == http::verb::head);  // a HEAD answer states a length but has no body
  http::read(socket, buffer, parser);
  const http::response<http::string_body>& response = parser.get();
  HttpReply reply;
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    std::string name = str(field.name_string());
    // Header names have no fixed case in HTTP, so they are lowered once here and the tests can
    // look up "content-type". The cast to unsigned char is needed because tolower is undefined for
    // negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = str(field.value());
  }
  reply.body = response.body();
  return reply;
}

// A page's WebSocket, as the browser would open it.
class PageClient {
 public:
  // The HTTP status of the handshake: 101 when accepted.
  int connect(unsigned short port, const std::string& cookie, const std::string& origin = "",
              const std::string& host = "", const std::string& target = "/ws") {
    const std::string self = "127.0.0.1:" + std::to_string(port);
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = 10s;
    timeouts.idle_timeout = 10s;  // a test waiting for a message that never comes fails, not hangs
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // An empty origin stands for this host's own one, and "-" means that no Origin header is sent
    // at all.
    const std::string originValue = origin.empty() ? "http://" + self : origin;
    // Beast calls this while it builds the upgrade request inside handshake, the one chance to add
    // headers to it.
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& request) {
      if (!cookie.empty()) request.set(http::field::cookie, cookie);
      if (originValue != "-") request.set(http::field::origin, originValue);
    }));
    ws_.read_message_max(64 * 1024 * 1024);
    websocket::response_type response;
    beast::error_code error;
    ws_.handshake(response, host.empty() ? self : host, target, error);
    if (!error) return static_cast<int>(response.result_int());
    // This Beast keeps a declined upgrade's response to itself: ask again by hand for the status.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"Host", host.empty() ? self : host}};
    // The second request has to repeat the cookie and origin of the first, or its status would
    // belong to a different question.
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    if (originValue != "-") headers.emplace_back("Origin", originValue);
    return httpRequest(port, target, headers).status;
  }

  // Throws when the write fails. trySend is the variant for messages the host may cut off.
  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }

  // Like send, for a message the host may refuse part way: the host may close the socket before
  // the last bytes are written (a broken pipe here). False when the write did not complete.
  bool trySend(const std::string& text) {
    ws_.text(true);
    beast::error_code error;
    ws_.write(asio::buffer(text), error);
    return !error;
  }

  // The next text message; nothing when the socket closed (or timed out).
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // On a closed socket or text that is not JSON it records a failure and returns a null value
  // instead of throwing, so the test goes on to its next check.
  JsonValue readJson() {
    const std::optional<std::string> text = read();
    if (!text) {
      ADD_FAILURE() << "the socket closed";
      return {};
    }
    JsonParseResult parsed = parseJson(*text);
    if (!parsed.value) ADD_FAILURE() << "not JSON: " << *text;
    return parsed.value.value_or(JsonValue{});
  }

  // Reads until the host's next call of a page function.
  JsonValue readCall() {
    // Other messages are dropped on the way. The null value that readJson gives after a failure
    // ends the loop, which would otherwise spin on a closed socket.
    for (;;) {
      JsonValue message = readJson();
      if (message.kind == JsonValue::Kind::null || message.stringMember("t") == "call")
        return message;
    }
  }

  // Filled in when read meets the host's close frame, so call it after a read that returned
  // nothing.
  std::uint16_t closeCode() const { return ws_.reason().code; }

  // Drops the TCP connection without a WebSocket close frame, as when a browser tab dies. Errors
  // are ignored because the host may have closed first.
  void close() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

 private:
  // Must be declared before ws_, which is built on it and has to be destroyed first.
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
};

// Both texts are pasted in as they are: argsJson must already be a JSON array, and member must
// need no escaping.
std::string invokeText(long long id, const std::string& member, const std::string& argsJson) {
  return "{\"t\":\"invoke\",\"id\":" + std::to_string(id) + ",\"member\":\"" + member +
         "\",\"args\":" + argsJson + "}";
}

// The page's answer to a call. The id must be that of the call read before, since the host matches
// replies to waiting calls by it.
std::string replyText(long long id, const std::string& type, const std::string& valueJson) {
  return "{\"t\":\"reply\",\"id\":" + std::to_string(id) + ",\"ok\":true,\"type\":\"" + type +
         "\",\"value\":" + valueJson + "}";
}

// window.external as far as these tests need it.
// The program's side of the audio route: a few tracks, and a decoder whose samples say where
// they are (sample k of the file holds k mod 32749), so that any slice shows what was decoded.
class FakeTrackAudio : public TrackAudio {
 public:
  class Pcm : public PcmSource {
   public:
    explicit Pcm(FakeTrackAudio& owner) : owner_(owner) {}
    double seconds() const override { return 10.0; }
    // start and frames count whole frames, while out holds the channels side by side. Near the end
    // fewer frames are made: asked for 100 with 10 left it returns 10, and past the end 0.
    std::int64_t read(std::uint64_t start, std::int16_t* out, std::size_t frames) override {
      owner_.reads.fetch_add(1);
      const std::uint64_t total = 10 * kPlaybackRate;
      std::size_t made = 0;
      for (; made < frames && start + made < total; ++made) {
        for (int c = 0; c < kPlaybackChannels; ++c)
          out[made * kPlaybackChannels + c] = sampleAt((start + made) * kPlaybackChannels + c);
      }
      return static_cast<std::int64_t>(made);
    }

   private:
    FakeTrackAudio& owner_;
  };

  // The remainder is at most 32748, which fits a signed 16-bit sample, so the cast loses nothing.
  static std::int16_t sampleAt(std::uint64_t k) { return static_cast<std::int16_t>(k % 32749); }

  std::optional<std::string> trackPath(std::int64_t id) override {
    const auto found = paths.find(id);
    if (found == paths.end()) return std::nullopt;
    return found->second;
  }
  std::unique_ptr<PcmSource> openPcm(const std::string&) override {
    opens.fetch_add(1);
    return std::make_unique<Pcm>(*this);
  }

  // Filled in SetUp before the host starts and not changed afterwards, so trackPath reads it
  // without a lock.
  std::map<std::int64_t, std::string> paths;
  // These counters are atomic because a test reads them while the host is still running.
  std::atomic<int> opens{0};
  std::atomic<int> reads{0};
};

// The object whose members the page invokes. The host first turns the name into a number through
// lookupNames and then calls invoke with that number. The arguments of each call are kept, so that
// a test can see what arrived and in which order.
class FakeScript : public platform::ScriptObject {
 public:
  enum Member { kEcho = 1, kFlag = 2, kEndDialog = 3, kRecord = 4, kCallPage = 5 };

  // ids gets one entry per name, in the same order, with -1 for an unknown one. The result is true
  // when all names were found.
  bool lookupNames(const std::vector<std::string>& names, std::vector<int>& ids) override {
    static const std::map<std::string, int> table = {{"Echo", kEcho},
                                                     {"Flag", kFlag},
                                                     {"EndDialog", kEndDialog},
                                                     {"Record", kRecord},
                                                     {"CallPage", kCallPage}};
    ids.clear();
    bool all = true;
    for (const std::string& name : names) {
      const auto found = table.find(name);
      ids.push_back(found == table.end() ? -1 : found->second);
      all = all && found != table.end();
    }
    return all;
  }

  void invoke(int member, unsigned kinds, const std::vector<platform::ScriptValue>& arguments,
              platform::ScriptValue* result) override {
    EXPECT_TRUE(kinds & platform::kCallMethod);
    {
      // The lock covers the recording and is released before the switch. kCallPage waits there for
      // the page, and a member invoked during that wait comes back into this method and needs the
      // mutex again.
      std::lock_guard lock(mutex);
      calls.push_back(arguments);
    }
    switch (member) {
      case kEcho: *result = arguments.empty() ? platform::ScriptValue{} : arguments.front(); break;
      case kFlag: *result = platform::ScriptValue::ofBool(true); break;
      // Tells the page whether a dialog was open to be ended.
      case kEndDialog: *result = platform::ScriptValue::ofBool(host->endActiveDialog()); break;
      case kCallPage: {
        // Blocks until the page has answered, although the page is itself still waiting for the
        // result of this member.
        const platform::PageCallResult reply = host->callFunction("nested", {});
        *result = platform::ScriptValue::ofText(reply.ok ? reply.value : "failed: " + reply.error);
        break;
      }
      // Record ends here: its arguments are stored above and result is left as it came.
      default: break;
    }
  }

  // Returns a copy made under the lock, so the test can walk through it while further calls come
  // in.
  std::vector<std::vector<platform::ScriptValue>> recorded() {
    std::lock_guard lock(mutex);
    return calls;
  }

  // Set after construction, because the host is built with a reference to this object and so has
  // to come second.
  PageHost* host = nullptr;
  std::mutex mutex;
  std::vector<std::vector<platform::ScriptValue>> calls;
};

class PageHostTest : public ::testing::Test {
 protected:
  // The order matters: the window thread runs before the host is built on it, the script and the
  // audio source are attached before start, and the port is read after start.
  void SetUp() override {
    writeFile(root / "page" / "App.html", "<!doctype html><title>Pulsewright</title>");
    writeFile(root / "page" / "bridge.js", "window.external = {};");
    writeFile(root / "page" / "style.css", "body{}");
    writeFile(root / "secret.txt", "do not serve");
    // The Windows build's standard library makes no links (they need a privilege there); the
    // rules tests on Linux cover links into and out of the page folder.
    std::error_code linkError;
    fs::create_symlink(root / "secret.txt", root / "page" / "escape.txt", linkError);
    linkMade = !linkError;
    window.start([](const platform::Message&) {});
    PageHostOptions options;
    options.pageDir = (root / "page").string();
    // A low limit, so that a message of 100 KB is enough to go over it.
    options.maxMessageBytes = 64 * 1024;
    host = std::make_unique<PageHost>(window, script, options);
    script.host = host.get();
    host->setPageAttached([this] { ++attached; });
    writeFile(root / "music" / "song.mp3", "ID3-0123456789-frames");
    writeFile(root / "music" / "song.wma", "asf");
    writeFile(root / "secret.mp3", "do not serve");
    // Id 9 is known to the library but its file is not written, which tells an absent file from an
    // unknown id. secret.mp3 exists but has no id.
    audio.paths = {{7, (root / "music" / "song.mp3").string()},
                   {8, (root / "music" / "song.wma").string()},
                   {9, (root / "music" / "gone.mp3").string()}};
    host->setTrackAudio(audio);
    host->start();
    port = host->port();
    const std::string url = host->pageUrl();
    // The 6 is the length of "token=". The rest of the address is taken as the secret, so the
    // token has to be its last part.
    token = url.substr(url.find("token=") + 6);
    // The port is part of the cookie's name because browsers share cookies between all ports of
    // one host. Two hosts running at once would otherwise overwrite each other's secret.
    cookie = "pulsewright_" + std::to_string(port) + "=" + token;
  }

  void TearDown() override {
    // The host stops first, while the window thread it uses is still there. One test has already
    // stopped it by then, so a second stop has to do nothing harmful.
    host->stop();
    window.stop();
  }

  // Calls a page function from the window thread, as a notification would.
  std::future<platform::PageCallResult> callFromWindow(std::string name,
                                                       std::vector<std::string> args) {
    // A promise cannot be copied. Held by a shared pointer, it lets the task be copied and stays
    // alive until the task has run, even if the test has dropped the future.
    auto promise = std::make_shared<std::promise<platform::PageCallResult>>();
    window.postTask([this, promise, name = std::move(name), args = std::move(args)] {
      promise->set_value(host->callFunction(name, args));
    });
    return promise->get_future();
  }

  // The same for any task with a result. The test thread stays free to play the page while the
  // task blocks the window thread.
  template <typename T>
  std::future<T> onWindow(std::function<T()> task) {
    auto promise = std::make_shared<std::promise<T>>();
    window.postTask([promise, task = std::move(task)] { promise->set_value(task()); });
    return promise->get_future();
  }

  void connectPage(PageClient& page) {
    ASSERT_EQ(page.connect(port, cookie), 101);
    // The host attaches the page on its I/O thread; wait until calls can reach it.
    for (int i = 0; i < 500 && !host->pageConnected(); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(host->pageConnected());
  }

  // Members are destroyed in reverse order, so the host goes before the script, the window, the
  // audio source and the folder it works with.
  TempDir root;
  FakeTrackAudio audio;
  platform::WindowThread window;
  FakeScript script;
  std::unique_ptr<PageHost> host;
  std::atomic<int> attached{0};
  bool linkMade = false;
  unsigned short port = 0;
  std::string token;
  std::string cookie;
};

TEST_F(PageHostTest, PageAddressCarriesARandomSecretOnLoopback) {
  const std::string url = host->pageUrl();
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/App.html?token=" + token);
  EXPECT_EQ(token.size(), 32u);
}

TEST_F(PageHostTest, RefusesToServeBeyondTheLoopbackNetwork) {
  PageHostOptions options;
  options.address = "0.0.0.0";
  options.pageDir = (root / "page").string();
  // Building the host is allowed with this address, and it is start that refuses by throwing.
  // Nothing has to be stopped afterwards.
  PageHost open(window, script, options);
  EXPECT_THROW(open.start(), std::runtime_error);
}

TEST_F(PageHostTest, TheSecretIsTradedForAStrictCookie) {
  const HttpReply first = httpRequest(port, "/App.html?token=" + token);
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.headers.at("location"), "/App.html");
  const std::string setCookie = first.headers.at("set-cookie");
  // rfind with position 0 tests for a prefix: the header must begin with the very cookie that the
  // later requests send.
  EXPECT_EQ(setCookie.rfind(cookie + ";", 0), 0u) << setCookie;
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);

  // The cookie stands second in the header here, so the host has to go through the list and not
  // just compare the whole value.
  const HttpReply page = httpRequest(port, "/App.html", {{"Cookie", "other=1; " + cookie}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<!doctype html><title>Pulsewright</title>");
  EXPECT_EQ(page.headers.at("x-frame-options"), "DENY");
  EXPECT_EQ(page.headers.at("referrer-policy"), "no-referrer");
  EXPECT_NE(page.headers.at("content-security-policy").find("frame-ancestors 'none'"),
            std::string::npos);
}

TEST_F(PageHostTest, RequestsWithoutTheSecretOrForAnotherHostAreForbidden) {
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::string wrongCookie =
      "pulsewright_" + std::to_string(port) + "=" + std::string(32, '0');
  // The right secret under the name for the next port. The value alone must not be enough.
  const std::string otherPortCookie = "pulsewright_" + std::to_string(port + 1) + "=" + token;
  // A request needs both the secret and a Host that names this machine, so a correct token with
  // another host name still gives 403. 404 appears only once both are right. Without links on the
  // system escape.txt does not exist, hence the two possible answers for it.
  const Case cases[] = {
      {"no secret", "/App.html", {}, 403},
      {"no secret, root", "/", {}, 403},
      {"wrong token", "/App.html?token=" + std::string(32, '0'), {}, 403},
      {"wrong cookie", "/App.html", {{"Cookie", wrongCookie}}, 403},
      {"cookie of another port", "/App.html", {{"Cookie", otherPortCookie}}, 403},
      {"another host name (DNS rebinding)",
       "/App.html",
       {{"Cookie", cookie}, {"Host", "evil.example:" + std::to_string(port)}},
       403},
      {"another host name with the token",
       "/App.html?token=" + token,
       {{"Host", "evil.example:" + std::to_string(port)}},
       403},
      {"localhost is this host",
       "/App.html",
       {{"Cookie", cookie}, {"Host", "localhost:" + std::to_string(port)}},
       200},
      {"root is the page", "/", {{"Cookie", cookie}}, 200},
      {"a script", "/bridge.js", {{"Cookie", cookie}}, 200},
      {"missing file", "/nothing.js", {{"Cookie", cookie}}, 404},
      {"parent folder", "/../secret.txt", {{"Cookie", cookie}}, 403},
      {"escaped parent folder", "/%2e%2e/secret.txt", {{"Cookie", cookie}}, 403},
      {"parent inside a path", "/x/../../secret.txt", {{"Cookie", cookie}}, 403},
      {"link out of the page folder", "/escape.txt", {{"Cookie", cookie}}, linkMade ? 403 : 404},
      {"absolute form", "http://127.0.0.1/etc/passwd", {{"Cookie", cookie}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = httpRequest(port, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status);
    // Checked for refusals too, so that an error page cannot carry the content of a file outside
    // the folder.
    EXPECT_EQ(reply.body.find("do not serve"), std::string::npos);
  }
}

TEST_F(PageHostTest, AudioIsServedOnlyWithTheSecretAndOnlyForTracksTheLibraryKnows) {
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::string wrongCookie =
      "pulsewright_" + std::to_string(port) + "=" + std::string(32, '0');
  // The id must be made of digits to its end. Paths, escapes and "7x" give the same 404 as an
  // unknown id, so the answer does not tell whether such a file exists.
  const Case cases[] = {
      {"no secret", "/audio/7", {}, 403},
      {"a wrong secret", "/audio/7", {{"Cookie", wrongCookie}}, 403},
      {"another host name",
       "/audio/7",
       {{"Cookie", cookie}, {"Host", "evil.example:" + std::to_string(port)}},
       403},
      {"a known track", "/audio/7", {{"Cookie", cookie}}, 200},
      {"an id the library does not know", "/audio/99", {{"Cookie", cookie}}, 404},
      {"a track whose file is gone", "/audio/9", {{"Cookie", cookie}}, 404},
      {"a path instead of an id",
       "/audio/" + (root / "secret.mp3").string(),
       {{"Cookie", cookie}},
       404},
      {"an escaped path", "/audio/%2e%2e%2fsecret.mp3", {{"Cookie", cookie}}, 404},
      {"a parent folder", "/audio/../secret.mp3", {{"Cookie", cookie}}, 404},
      {"a number and more", "/audio/7x", {{"Cookie", cookie}}, 404},
      {"no id", "/audio/", {{"Cookie", cookie}}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = httpRequest(port, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.find("do not serve"), std::string::npos);
  }
  EXPECT_EQ(httpRequest(port, "/audio/7", {{"Cookie", cookie}}, http::verb::post).status, 405);
}

TEST_F(PageHostTest, AFileTheBrowserPlaysIsServedByRanges) {
  // 21 bytes: ID3- at 0 to 3, the digits at 4 to 13, a dash at 14 and "frames" at 15 to 20. The
  // ranges below are counted on this text.
  const std::string content = "ID3-0123456789-frames";
  const HttpReply whole = httpRequest(port, "/audio/7", {{"Cookie", cookie}});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.headers.at("content-type"), "audio/mpeg");
  EXPECT_EQ(whole.headers.at("accept-ranges"), "bytes");

  struct Case {
    const char* range;
    int status;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"bytes=4-7", 206, "0123", "bytes 4-7/21"},
      {"bytes=15-", 206, "frames", "bytes 15-20/21"},
      {"bytes=-3", 206, "mes", "bytes 18-20/21"},
      {"bytes=10-400", 206, "6789-frames", "bytes 10-20/21"},
      {"bytes=21-", 416, "", "bytes */21"},
      {"bytes=5-2", 416, "", "bytes */21"},
      {"bytes=0-1,4-5", 416, "", "bytes */21"},
      {"items=0-1", 416, "", "bytes */21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const HttpReply reply = httpRequest(port, "/audio/7", {{"Cookie", cookie}, {"Range", c.range}});
    EXPECT_EQ(reply.status, c.status);
    const auto range = reply.headers.find("content-range");
    EXPECT_EQ(range == reply.headers.end() ? "" : range->second, c.contentRange);
    // The body of a 416 is left open, and its status and Content-Range are what counts.
    if (c.status == 206) {
      EXPECT_EQ(reply.body, c.body);
    }
  }
  // HEAD honours the range as well: the length stated is that of the four bytes and not of the
  // whole file.
  const HttpReply head =
      httpRequest(port, "/audio/7", {{"Cookie", cookie}, {"Range", "bytes=4-7"}}, http::verb::head);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers.at("content-length"), "4");
}

TEST_F(PageHostTest, AFileTheBrowserCannotPlayIsDecodedFromTheRangeAskedFor) {
  const std::uint64_t frames = 10 * kPlaybackRate;
  // The WAV header takes 44 bytes, and a frame takes 4: two channels of 16 bits. The host can
  // state this size from the duration before anything is decoded.
  const std::uint64_t size = 44 + frames * 4;
  // An open-ended range is not answered in full: the host sends one chunk of at most
  // kMaxAudioChunk bytes, and the player has to ask again for the rest.
  const HttpReply start =
      httpRequest(port, "/audio/8", {{"Cookie", cookie}, {"Range", "bytes=0-"}});
  ASSERT_EQ(start.status, 206);
  EXPECT_EQ(start.headers.at("content-type"), "audio/wav");
  EXPECT_EQ(start.headers.at("content-range"),
            "bytes 0-" + std::to_string(kMaxAudioChunk - 1) + "/" + std::to_string(size));
  EXPECT_EQ(start.body.substr(0, 44), wavHeader(frames));
  // Copies the two bytes out with memcpy, since a position in the body need not be aligned for a
  // 16-bit read.
  const auto sampleOfBody = [](const std::string& body, std::size_t at) {
    std::int16_t value = 0;
    std::memcpy(&value, body.data() + at, 2);
    return value;
  };
  // Sample 1000 lies 2000 bytes after the header, and the fake decoder put the number 1000 there.
  EXPECT_EQ(sampleOfBody(start.body, 44 + 2 * 1000), FakeTrackAudio::sampleAt(1000));

  // A seek to 7.5 s: the decoder is asked for that place, not for everything before it; an odd
  // first byte falls inside a sample and is still the right byte.
  const std::uint64_t at = 44 + 4 * (kPlaybackRate * 15 / 2);
  const int readsBefore = audio.reads.load();
  const HttpReply seek =
      httpRequest(port, "/audio/8",
                  {{"Cookie", cookie},
                   {"Range", "bytes=" + std::to_string(at) + "-" + std::to_string(at + 399)}});
  ASSERT_EQ(seek.status, 206);
  ASSERT_EQ(seek.body.size(), 400u);
  // Leaving out the header and dividing by 2 turns a byte position into a sample number, counted
  // over both channels.
  EXPECT_EQ(sampleOfBody(seek.body, 0), FakeTrackAudio::sampleAt((at - 44) / 2));
  // 400 bytes are 100 frames, and one read from the decoder has to cover them. Decoding from the
  // start up to this place would show as more reads.
  EXPECT_EQ(audio.reads.load(), readsBefore + 1);
  const HttpReply odd =
      httpRequest(port, "/audio/8",
                  {{"Cookie", cookie},
                   {"Range", "bytes=" + std::to_string(at + 1) + "-" + std::to_string(at + 2)}});
  ASSERT_EQ(odd.body.size(), 2u);
  // The range starts in the second byte of one sample and ends in the first byte of the next, so
  // it must match bytes 1 and 2 of the answer before.
  EXPECT_EQ(odd.body, seek.body.substr(1, 2));
  // The end of the file, and past it.
  const HttpReply tail = httpRequest(port, "/audio/8", {{"Cookie", cookie}, {"Range", "bytes=-8"}});
  EXPECT_EQ(tail.body.size(), 8u);
  EXPECT_EQ(httpRequest(port, "/audio/8",
                        {{"Cookie", cookie}, {"Range", "bytes=" + std::to_string(size) + "-"}})
                .status,
            416);
  // All five requests above shared one decoder. A new one for each range would mean opening the
  // file again at every step of the playback.
  EXPECT_EQ(audio.opens.load(), 1);  // one decoder for the track while it plays
}

TEST_F(PageHostTest, OnlyGetAndHeadAreAnswered) {
  EXPECT_EQ(httpRequest(port, "/App.html", {{"Cookie", cookie}}, http::verb::post).status, 405);
  EXPECT_EQ(httpRequest(port, "/App.html", {{"Cookie", cookie}}, http::verb::put).status, 405);
  const HttpReply head = httpRequest(port, "/style.css", {{"Cookie", cookie}}, http::verb::head);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.at("content-type"), "text/css; charset=utf-8");
  // style.css was written as body{}, which is six characters.
  EXPECT_EQ(head.headers.at("content-length"), "6");  // the length of the file, not of no body
  EXPECT_TRUE(head.body.empty());
}

TEST_F(PageHostTest, MalformedAndOversizedRequestsAreRefusedAndTheHostGoesOn) {
  asio::io_context ioc;
  {
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(std::string("NOT HTTP AT ALL\r\n\r\n")));
    std::string answer(64, '\0');
    beast::error_code error;
    // One read is enough to see the status line. The error is taken into a variable because the
    // host may close right after its answer.
    const std::size_t got = socket.read_some(asio::buffer(answer), error);
    // The answer buffer is filled with zero bytes, so the comparison is cut to what arrived, at
    // most the 12 characters of "HTTP/1.1 400".
    EXPECT_EQ(answer.substr(0, std::min<std::size_t>(got, 12)), "HTTP/1.1 400");
  }
  {
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string huge =
        "GET /App.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'a') +
        "\r\n\r\n";
    beast::error_code error;
    // The error is ignored: the host may refuse and close before it has taken all 64 KB, and then
    // the write fails although the answer is there to read.
    asio::write(socket, asio::buffer(huge), error);
    std::string answer(64, '\0');
    const std::size_t got = socket.read_some(asio::buffer(answer), error);
    EXPECT_EQ(answer.substr(0, std::min<std::size_t>(got, 12)), "HTTP/1.1 431");
  }
  // A correct request still works, so neither of the two refusals has stopped the listener.
  EXPECT_EQ(httpRequest(port, "/App.html", {{"Cookie", cookie}}).status, 200);
}

TEST_F(PageHostTest, UpgradeNeedsTheSecretThisOriginAndThisHost) {
  const std::string self = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string cookie, origin, host, target;
    int status;
  };
  // In these cases an empty origin or host means the correct one, so each row spoils a single
  // thing, apart from the rebinding row, where both name the other host. The origin has to match
  // in scheme and port as well. The token in the address does the work of the cookie.
  const Case cases[] = {
      {"no cookie", "", "", "", "/ws", 403},
      {"wrong cookie", "pulsewright_" + std::to_string(port) + "=" + std::string(32, 'f'), "", "",
       "/ws", 403},
      {"another origin", cookie, "http://evil.example", "", "/ws", 403},
      {"same host, other port", cookie, "http://127.0.0.1:" + std::to_string(port + 1), "", "/ws",
       403},
      {"https origin", cookie, "https://" + self, "", "/ws", 403},
      {"no origin", cookie, "-", "", "/ws", 403},
      {"rebinding host", cookie, "http://evil.example:" + std::to_string(port),
       "evil.example:" + std::to_string(port), "/ws", 403},
      {"another path", cookie, "", "", "/socket", 403},
      {"token in the address", "", "", "", "/ws?token=" + token, 101},
      {"localhost origin", cookie, "http://localhost:" + std::to_string(port), "", "/ws", 101},
      {"the page", cookie, "", "", "/ws", 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new client for each case, as one that was refused or has connected cannot make a second
    // handshake.
    PageClient page;
    EXPECT_EQ(page.connect(port, c.cookie, c.origin, c.host, c.target), c.status);
  }
}

TEST_F(PageHostTest, InvokeRunsTheMemberOnTheWindowThreadInOrder) {
  PageClient page;
  connectPage(page);
  page.send(invokeText(1, "Echo", R"(["scanFiles |p/music"])"));
  JsonValue result = page.readJson();
  EXPECT_EQ(result.stringMember("t"), "result");
  EXPECT_EQ(result.integerMember("id"), 1);
  EXPECT_EQ(result.stringMember("value"), "scanFiles |p/music");

  page.send(invokeText(2, "Flag", "[]"));
  result = page.readJson();
  ASSERT_NE(result.find("value"), nullptr);
  EXPECT_EQ(result.find("value")->kind, JsonValue::Kind::boolean);
  EXPECT_TRUE(result.find("value")->boolean);

  // Echo without arguments returns an empty value, which travels as JSON null. The member value is
  // still present in the message.
  page.send(invokeText(3, "Echo", "[]"));
  result = page.readJson();
  ASSERT_NE(result.find("value"), nullptr);
  EXPECT_EQ(result.find("value")->kind, JsonValue::Kind::null);

  page.send(invokeText(4, "NoSuchMember", "[]"));
  result = page.readJson();
  EXPECT_EQ(result.integerMember("id"), 4);
  // The answer keeps the id of the request and names the unknown member in its error, so the page
  // can tell which call failed.
  EXPECT_NE(result.stringMember("error").value_or("").find("NoSuchMember"), std::string::npos);

  // All 50 are sent before the first result is read, so they queue up in the host. Both the
  // results and the recorded calls must keep the order of sending.
  for (int i = 0; i < 50; ++i)
    page.send(invokeText(100 + i, "Record", "[\"" + std::to_string(i) + "\"]"));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(page.readJson().integerMember("id"), 100 + i);
  const auto calls = script.recorded();
  ASSERT_GE(calls.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    // Counted from the end, because the Echo and Flag calls made earlier in this test were
    // recorded too.
    EXPECT_EQ(calls[calls.size() - 50 + i].at(0).text, std::to_string(i));
  }
}

TEST_F(PageHostTest, InvokeArgumentsKeepTheirKind) {
  PageClient page;
  connectPage(page);
  page.send(invokeText(1, "Record", R"(["text", true, null, 12.5])"));
  // The result arrives after the member has run, so reading it first makes sure that the call has
  // been recorded.
  page.readJson();
  const auto calls = script.recorded();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 4u);
  EXPECT_EQ(calls[0][0], platform::ScriptValue::ofText("text"));
  EXPECT_EQ(calls[0][1], platform::ScriptValue::ofBool(true));
  EXPECT_EQ(calls[0][2].type, platform::ScriptValue::Type::empty);
  // A number is handed to the script object as its text, while true stays a boolean and null
  // becomes an empty value.
  EXPECT_EQ(calls[0][3], platform::ScriptValue::ofText("12.5"));
}

// get returns here although nobody plays the page: with none connected the call must fail at once
// instead of waiting for a reply.
TEST_F(PageHostTest, WithoutAPageACallFailsAtOnce) {
  const platform::PageCallResult result = callFromWindow("onFileScanDone", {""}).get();
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
}

TEST_F(PageHostTest, CallFunctionCarriesTheResultAndItsType) {
  PageClient page;
  connectPage(page);
  struct Case {
    const char* what;
    std::string reply;  // the reply's tail after the id
    bool ok;
    bool isString;
    std::string value;
  };
  // isString needs both the type "string" and a string as value. A number or undefined is still a
  // successful call, but its value is left empty. ok is false only when the page itself reports an
  // error.
  const Case cases[] = {
      {"a string", R"(,"ok":true,"type":"string","value":"done"})", true, true, "done"},
      {"an empty string", R"(,"ok":true,"type":"string","value":""})", true, true, ""},
      {"a number", R"(,"ok":true,"type":"number","value":12})", true, false, ""},
      {"undefined", R"(,"ok":true,"type":"undefined"})", true, false, ""},
      {"a string type without a string", R"(,"ok":true,"type":"string","value":5})", true, false,
       ""},
      {"a missing function", R"(,"ok":false,"error":"onX is not a function"})", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call has to run on the window thread, because it blocks until the reply that this test
    // sends further down.
    auto pending = callFromWindow("onDetectBPM", {"|b120.000000|i7"});
    const JsonValue call = page.readCall();
    EXPECT_EQ(call.stringMember("fn"), "onDetectBPM");
    ASSERT_NE(call.find("args"), nullptr);
    ASSERT_EQ(call.find("args")->items.size(), 1u);
    EXPECT_EQ(call.find("args")->items[0].text, "|b120.000000|i7");
    // c.reply starts with a comma and brings the closing brace, so it completes the object that is
    // begun here.
    page.send("{\"t\":\"reply\",\"id\":" + std::to_string(*call.integerMember("id")) + c.reply);
    const platform::PageCallResult result = pending.get();
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.isString, c.isString);
    EXPECT_EQ(result.value, c.value);
    if (!c.ok) {
      EXPECT_EQ(result.error, "onX is not a function");
    }
  }
}

TEST_F(PageHostTest, ThePageMayCallTheHostWhileItHandlesACall) {
  PageClient page;
  connectPage(page);
  auto pending = callFromWindow("onMatchBPM", {"|aX"});
  const JsonValue call = page.readCall();
  // As a page that cancels the run from inside its handler: the window thread is waiting for the
  // reply, and still runs this call.
  page.send(invokeText(9, "Echo", R"(["cancelMatchBPM"])"));
  const JsonValue result = page.readJson();
  // The result comes before the test has answered onMatchBPM. If the window thread did nothing but
  // wait for that reply, both sides would wait for each other.
  EXPECT_EQ(result.stringMember("value"), "cancelMatchBPM");
  page.send(replyText(*call.integerMember("id"), "string", R"("ok")"));
  EXPECT_EQ(pending.get().value, "ok");

  // And a host member that itself calls the page, nested inside the page's call.
  page.send(invokeText(10, "CallPage", "[]"));
  // The page's own request 10 is still open at this point. Its result can be sent only after the
  // nested call is answered, and "inner" then comes back as that result.
  const JsonValue nested = page.readCall();
  EXPECT_EQ(nested.stringMember("fn"), "nested");
  page.send(replyText(*nested.integerMember("id"), "string", R"("inner")"));
  EXPECT_EQ(page.readJson().stringMember("value"), "inner");
}

TEST_F(PageHostTest, APageThatGoesAwayMidCallEndsTheCallWithAFailure) {
  PageClient page;
  connectPage(page);
  auto pending = callFromWindow("onSubmitProgress", {"50.000000|0"});
  // Waits until the call has reached the page, so that closing the socket hits a call in flight
  // and not one still to be sent.
  page.readCall();
  page.close();
  // Waiting with a limit turns a call that hangs into a failed check.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(pending.get().ok);
  // The host notices the lost connection on its own thread, so give it time before testing that
  // later calls fail too.
  for (int i = 0; i < 500 && host->pageConnected(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(callFromWindow("onSubmitDone", {""}).get().ok);
}

TEST_F(PageHostTest, ANewPageReplacesTheOldOne) {
  PageClient first;
  connectPage(first);
  auto pending = callFromWindow("onFileScanData", {"|D/m|Fa.mp3"});
  first.readCall();

  PageClient second;
  // Connected by hand and not through connectPage: pageConnected is already true for the first
  // page and would say nothing about the second.
  ASSERT_EQ(second.connect(port, cookie), 101);
  // The call that waited on the first page fails; the first page is told and closed.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(pending.get().ok);
  EXPECT_EQ(first.readJson().stringMember("t"), "replaced");
  // This read takes in the close frame, and the close code on the next line is set by it. 4001
  // lies in the range WebSocket leaves to applications.
  EXPECT_FALSE(first.read());
  EXPECT_EQ(first.closeCode(), 4001);

  auto next = callFromWindow("onFileScanDone", {""});
  const JsonValue call = second.readCall();
  second.send(replyText(*call.integerMember("id"), "string", R"("second")"));
  EXPECT_EQ(next.get().value, "second");
  // The callback may run a little after the handshake. It has to be called once per page, so two
  // pages make 2.
  for (int i = 0; i < 500 && attached < 2; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(attached, 2);
}

TEST_F(PageHostTest, TextThatIsNotUtf8TravelsBothWaysUnchanged) {
  PageClient page;
  connectPage(page);
  // Mixes bytes that are invalid in UTF-8 (a lone e9, ff fe, and ed a0 80, which encodes a
  // surrogate) with a valid accented letter and a valid character outside the 16-bit range.
  const std::string name = "/music/caf\xe9 \xff\xfe/\xed\xa0\x80 \xc3\xa9 \xf0\x9f\x8e\xb5.mp3";
  auto pending = callFromWindow("onFileScanData", {name});
  const std::optional<std::string> raw = page.read();
  ASSERT_TRUE(raw);
  // Each byte that is not part of valid UTF-8 is sent as the lone surrogate U+DC00 plus its value,
  // so e9 becomes udce9. Real text cannot contain such a character, which makes the step
  // reversible.
  EXPECT_NE(raw->find(R"(caf\udce9 \udcff\udcfe/\udced\udca0\udc80)"), std::string::npos) << *raw;
  // Echo the argument back exactly as JSON.stringify writes such a string: lone surrogates as
  // \u escapes, everything else as characters.
  const std::size_t start = raw->find("\"args\":[") + 8;
  const std::size_t end = raw->rfind("]}");
  const std::string literal = raw->substr(start, end - start);
  const JsonValue call = *parseJson(*raw).value;
  page.send(replyText(*call.integerMember("id"), "string", literal));
  const platform::PageCallResult result = pending.get();
  EXPECT_TRUE(result.isString);
  EXPECT_EQ(result.value, name);

  // And from the page: the command text reaches the host as the same bytes.
  page.send(invokeText(1, "Echo", "[" + literal + "]"));
  const JsonValue echoed = page.readJson();
  EXPECT_EQ(echoed.stringMember("value"), name);
  // The script object must have received the original bytes too. Comparing the echo alone would
  // not show a change that is made on the way in and undone on the way out.
  EXPECT_EQ(script.recorded().back().at(0).text, name);
}

TEST_F(PageHostTest, MalformedPageMessagesAreRefusedAndTheSocketStays) {
  PageClient page;
  connectPage(page);
  // Each of these gets an answer of type "error": no JSON, an array, an unknown type, an invoke
  // without id or member, an id given as text, and a list without a path.
  for (const std::string text : {"not json", "[1,2]", R"({"t":"mystery"})", R"({"t":"invoke"})",
                                 R"({"t":"invoke","id":"1","member":"Echo"})", R"({"t":"list"})"}) {
    SCOPED_TRACE(text);
    page.send(text);
    EXPECT_EQ(page.readJson().stringMember("t"), "error");
  }
  // A reply that no call waits for is dropped without an answer. The next message read is
  // therefore the result of request 5.
  page.send(R"({"t":"reply","id":999,"ok":true,"type":"string","value":"stray"})");
  page.send(invokeText(5, "Echo", R"(["still here"])"));
  EXPECT_EQ(page.readJson().stringMember("value"), "still here");
}

TEST_F(PageHostTest, AnOversizedMessageClosesThatSocketOnly) {
  PageClient page;
  connectPage(page);
  // 100 KB of text against the limit of 64 KB set in SetUp.
  const bool written =
      page.trySend(invokeText(1, "Echo", "[\"" + std::string(100 * 1024, 'x') + "\"]"));
  EXPECT_FALSE(page.read());
  // The host says why, unless it closed before the message was through and the reset took its
  // close frame with it.
  if (written) {
    EXPECT_EQ(page.closeCode(), 1009);  // message too big
  }
  // A new page can connect and is answered, so the host itself went on.
  PageClient again;
  connectPage(again);
  again.send(invokeText(2, "Echo", R"(["fine"])"));
  EXPECT_EQ(again.readJson().stringMember("value"), "fine");
}

TEST_F(PageHostTest, TheChooserBrowsesThroughListingsOnlyWhileItIsOpen) {
  TempDir music;
  writeFile(music / "Run.MP3", "x");
  writeFile(music / "cool.wma", "x");
  writeFile(music / "cover.jpg", "x");
  // A name that is not UTF-8 on Linux (its bytes travel as they are); Windows keeps names as
  // UTF-16, where the same narrow text is an accented letter. And one outside every code page.
  const std::string oddName = platform::utf8Text(fs::path("caf\xe9.mp3"));
  const std::string unicodeName = "\u65e5\u672c\u306e\u66f2 \U0001f3b5.mp3";
  writeFile(music.path() / platform::utf8Path(oddName), "x");
  writeFile(music.path() / platform::utf8Path(unicodeName), "x");
  fs::create_directory(music / "Albums");
  const std::string listRequest =
      "{\"t\":\"list\",\"id\":1,\"path\":" + jsonQuote(music.str()) + "}";

  PageClient page;
  connectPage(page);
  page.send(listRequest);
  // No chooser is open yet, so the listing is refused with ok false, but it still gets an answer.
  JsonValue refused = page.readJson();
  EXPECT_EQ(refused.stringMember("t"), "listing");
  EXPECT_EQ(refused.find("ok")->boolean, false);

  // choose blocks the window thread until the page replies. The test thread meanwhile asks for
  // listings, which have to be answered during that wait.
  auto chosen = onWindow<std::optional<std::string>>([&] { return host->choose(music.str()); });
  const JsonValue call = page.readCall();
  EXPECT_EQ(call.stringMember("fn"), "pwChooseFolder");
  EXPECT_EQ(call.find("args")->items.at(0).text, music.str());

  page.send(listRequest);
  const JsonValue listing = page.readJson();
  EXPECT_EQ(listing.integerMember("id"), 1);
  EXPECT_TRUE(listing.find("ok")->boolean);
  EXPECT_EQ(listing.stringMember("folder"), music.str());
  EXPECT_EQ(listing.stringMember("parent"), music.path().parent_path().string());
  std::vector<std::pair<std::string, long long>> entries;
  for (const JsonValue& entry : listing.find("entries")->items) {
    entries.emplace_back(*entry.stringMember("n"), *entry.integerMember("d"));
  }
  // Ordered by bytes, so capitals come before small letters and "caf" before "cool". d is 1 for a
  // folder. cover.jpg is left out because it is not audio.
  const std::vector<std::pair<std::string, long long>> expected = {
      {"Albums", 1}, {"Run.MP3", 0}, {oddName, 0}, {"cool.wma", 0}, {unicodeName, 0}};
  EXPECT_EQ(entries, expected);

  // choose hands back the page's string with its bytes unchanged, including the one that is not
  // UTF-8.
  const std::string pick = music.str() + "/caf\xe9.mp3";
  page.send(replyText(*call.integerMember("id"), "string", jsonQuote(pick)));
  EXPECT_EQ(chosen.get(), pick);

  // Cancel: the page function gives something that is not a string.
  auto cancelled = onWindow<std::optional<std::string>>([&] { return host->choose("/"); });
  const JsonValue second = page.readCall();
  page.send(replyText(*second.integerMember("id"), "object", "null"));
  EXPECT_EQ(cancelled.get(), std::nullopt);

  // Once the chooser has been answered, here by a cancel, listings are refused again.
  page.send(listRequest);
  EXPECT_EQ(page.readJson().find("ok")->boolean, false);
}

TEST_F(PageHostTest, EndActiveDialogClosesThePagesDialog) {
  PageClient page;
  connectPage(page);
  // With no dialog open there is nothing to end, and the call says so with false.
  EXPECT_FALSE(onWindow<bool>([&] { return host->endActiveDialog(); }).get());

  // messageBox returns when the page has replied, so shown becomes ready only after the last reply
  // below.
  auto shown = onWindow<bool>([&] {
    host->messageBox("Do whatever you like here!", "Pulsewright");
    return true;
  });
  const JsonValue call = page.readCall();
  EXPECT_EQ(call.stringMember("fn"), "pwMessageBox");
  EXPECT_EQ(call.find("args")->items.at(0).text, "Do whatever you like here!");
  EXPECT_EQ(call.find("args")->items.at(1).text, "Pulsewright");

  // CB_Close while the box is up: the window thread runs it and the page is asked to close it.
  page.send(invokeText(3, "EndDialog", "[]"));
  JsonValue message = page.readJson();
  // The request to close is sent while the member is still running, so it reaches the page before
  // that member's own result.
  EXPECT_EQ(message.stringMember("t"), "endDialog");
  message = page.readJson();
  EXPECT_EQ(message.integerMember("id"), 3);
  EXPECT_TRUE(message.find("value")->boolean);
  // The box still counts as open until the page answers its call. endDialog merely asks for that.
  page.send(replyText(*call.integerMember("id"), "undefined", "null"));
  EXPECT_TRUE(shown.get());
}

TEST_F(PageHostTest, StoppingFailsACallThatWaitsForThePage) {
  PageClient page;
  connectPage(page);
  auto pending = callFromWindow("onCopyProgress", {"|c0|p10"});
  page.readCall();
  // Stops from the test thread while the window thread is waiting inside the call. The stop has to
  // wake it, or the pending call would not end.
  host->stop();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(pending.get().ok);
  EXPECT_FALSE(page.read());
  // The window thread still runs until TearDown, so the task is carried out and the failure comes
  // from the stopped host.
  EXPECT_FALSE(callFromWindow("onCopyProgress", {"|c2|p100"}).get().ok);
}

}  // namespace
}  // namespace pulsewright::pagehost

namespace pulsewright::pagehost {
namespace {

// Reads what the peer sends next on a socket of ioc, waiting at most `wait`: error is timed_out
// when nothing came in time. (Asio's own wait, as a socket option for it differs by system.)
std::size_t readSomeWithin(asio::io_context& ioc, tcp::socket& socket, asio::mutable_buffer buffer,
                           std::chrono::milliseconds wait, beast::error_code& error) {
  std::size_t got = 0;
  bool done = false;
  // The handler writes to local variables by reference, so it must have run before this function
  // returns. The cancel below sees to that.
  socket.async_read_some(buffer, [&](beast::error_code e, std::size_t n) {
    error = e;
    got = n;
    done = true;
  });
  // An io_context that has run out of work stays stopped, and without restart a later run_for
  // would return at once.
  ioc.restart();
  ioc.run_for(wait);
  if (!done) {
    socket.cancel();
    ioc.restart();
    // Runs the cancelled handler. If data came in at the last moment the read counts as done and
    // its result is kept. Otherwise the abort is reported as timed_out.
    ioc.run();
    if (error == asio::error::operation_aborted) error = asio::error::timed_out;
  }
  return got;
}

// Writes raw request bytes on a fresh connection and reads the answer until the server closes
// (or ten seconds pass without a byte).
std::string rawExchange(unsigned short port, const std::string& request) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(request));
  std::string answer;
  beast::error_code error;
  std::array<char, 4096> buffer{};
  // Ends on any error: the server's close, a reset or the timeout. A connection the server keeps
  // open therefore costs the full ten seconds.
  while (!error) {
    const std::size_t got = readSomeWithin(ioc, socket, asio::buffer(buffer), 10s, error);
    answer.append(buffer.data(), got);
  }
  return answer;
}

TEST_F(PageHostTest, TheSecretIsTradedOnlyForARedirectToAPathOnThisHost) {
  struct Case {
    std::string target;
    std::string location;
  };
  // The Location is the path without its query, so "&x=1" goes along with the token. Browsers read
  // two leading slashes, or a slash and a backslash, as the start of another host's address, and
  // such targets lead to /App.html instead. Escaped slashes stay part of a path and are kept as
  // they are.
  const Case cases[] = {
      {"/App.html?token=" + token, "/App.html"},
      {"/?token=" + token, "/"},
      {"/sub/page.html?token=" + token + "&x=1", "/sub/page.html"},
      {"//evil.example/x?token=" + token, "/App.html"},
      {"///evil.example/x?token=" + token, "/App.html"},
      {"/\\evil.example/x?token=" + token, "/App.html"},
      {"/a\\b?token=" + token, "/App.html"},
      {"/%2F%2Fevil.example/x?token=" + token, "/%2F%2Fevil.example/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpReply reply = httpRequest(port, c.target);
    EXPECT_EQ(reply.status, 303);
    // Reads an absent header as empty text, so the case fails on the comparison rather than with
    // an exception from at.
    EXPECT_EQ(reply.headers.count("location") ? reply.headers.at("location") : std::string(),
              c.location);
  }
}

TEST_F(PageHostTest, ARequestWithTwoHostHeadersIsRefused) {
  const std::string self = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string hosts;
  };
  const Case cases[] = {
      {"this host twice", "Host: " + self + "\r\nHost: " + self + "\r\n"},
      {"this host, then another", "Host: " + self + "\r\nHost: evil.example\r\n"},
      {"another host, then this one", "host: evil.example\r\nHOST: " + self + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cookie and token are both correct, so the 400 can come only from the second Host header.
    // Repeating the same name is refused as well, and so is a different letter case of the field
    // name.
    for (const std::string& target : {std::string("/App.html"), "/App.html?token=" + token}) {
      const std::string answer = rawExchange(
          port, "GET " + target + " HTTP/1.1\r\n" + c.hosts + "Cookie: " + cookie + "\r\n\r\n");
      EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
      // A refused request with the right token must not hand out the cookie either.
      EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos);
    }
    // The upgrade takes its own path to the page's socket and has to apply the same rule.
    // Everything else in this request is correct.
    const std::string upgrade = rawExchange(
        port, "GET /ws HTTP/1.1\r\n" + c.hosts + "Cookie: " + cookie + "\r\nOrigin: http://" +
                  self +
                  "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(upgrade.substr(0, 12), "HTTP/1.1 400") << upgrade;
  }
  EXPECT_EQ(httpRequest(port, "/App.html", {{"Cookie", cookie}}).status, 200);
}

// A local process that opens many connections and sends half a request head on each.
std::vector<std::unique_ptr<tcp::socket>> openSlowConnections(asio::io_context& ioc,
                                                              unsigned short port, int count) {
  // The connections stay open as long as the caller keeps this vector. The io_context has to
  // outlive it, so the callers declare it first.
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  for (int i = 0; i < count; ++i) {
    auto socket = std::make_unique<tcp::socket>(ioc);
    socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The head stops in the middle of the Host line without the empty line that ends it, so the
    // server has to go on waiting.
    asio::write(*socket, asio::buffer(std::string("GET /App.html HTTP/1.1\r\nHost: 127.0.0.1")));
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

TEST_F(PageHostTest, SlowConnectionsCannotLockThePageOut) {
  asio::io_context ioc;
  // Kept in a variable until the end of the test, so all 100 are held by the client during every
  // reload.
  const auto slow = openSlowConnections(ioc, port, 100);
  // A reload: the page's files and its socket, while every slow connection is still open.
  for (int reload = 0; reload < 3; ++reload) {
    SCOPED_TRACE(reload);
    EXPECT_EQ(httpRequest(port, "/App.html", {{"Cookie", cookie}}).status, 200);
    PageClient page;
    connectPage(page);
    page.send(invokeText(7, "Flag", "[]"));
    EXPECT_EQ(page.readJson().find("value")->boolean, true);
    // Twenty further connections come in while this round's page is still connected, and they are
    // released at the end of the round.
    const auto more = openSlowConnections(ioc, port, 20);
    EXPECT_EQ(httpRequest(port, "/bridge.js", {{"Cookie", cookie}}).status, 200);
  }
}

TEST_F(PageHostTest, AConnectionThatTricklesItsRequestIsClosedAtTheDeadline) {
  PageHostOptions options;
  options.pageDir = (root / "page").string();
  // Shortened to 300 ms, so the test does not have to wait for the usual deadline.
  options.requestDeadline = std::chrono::milliseconds(300);
  PageHost quick(window, script, options);
  quick.start();
  asio::io_context ioc;
  const auto slow = openSlowConnections(ioc, quick.port(), 1);
  std::array<char, 256> buffer{};
  beast::error_code error;
  // The 20 seconds are only an upper limit. The read normally ends as soon as the server closes,
  // and a timeout would fail the check below.
  readSomeWithin(ioc, *slow.front(), asio::buffer(buffer), 20s, error);
  EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset)
      << error.message();
  quick.stop();
}

// True when the server has closed the connection (an end of stream or a reset is waiting to be
// read); false when it still waits for more after a short look.
bool closedByServer(asio::io_context& ioc, tcp::socket& socket) {
  char byte = 0;
  beast::error_code error;
  const std::size_t got = readSomeWithin(ioc, socket, asio::buffer(&byte, 1), 500ms, error);
  // No byte and an error other than the timeout means that the server ended the connection. A
  // received byte, such as the start of an error answer, counts as still open.
  return got == 0 && error != asio::error::timed_out;
}

TEST_F(PageHostTest, OneClientCannotTakeEveryConnection) {
  PageHostOptions options;
  options.pageDir = (root / "page").string();
  // With 8 places in all and 3 per client, the six slow connections would fit the total. It is the
  // limit per client that they run into.
  options.maxConnections = 8;
  options.maxConnectionsPerClient = 3;
  PageHost small(window, script, options);
  small.start();
  asio::io_context ioc;
  // Slow connections from another loopback address than the page's.
  std::vector<std::unique_ptr<tcp::socket>> slow;
  for (int i = 0; i < 6; ++i) {
    auto socket = std::make_unique<tcp::socket>(ioc);
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), small.port()));
    asio::write(*socket, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    slow.push_back(std::move(socket));
  }
  // The first three were closed to make room for the last three of the same client.
  std::vector<bool> closed;
  for (auto& socket : slow) closed.push_back(closedByServer(ioc, *socket));
  // When a client is over its limit the oldest of its connections gives way, not the new one:
  // opening the 4th, 5th and 6th closes the 1st, 2nd and 3rd.
  EXPECT_EQ(closed, (std::vector<bool>{true, true, true, false, false, false}));
  const std::string self = "127.0.0.1:" + std::to_string(small.port());
  // The cookie is put together from this host's own port and token, since the fixture's belongs to
  // the other host. "Connection: close" lets rawExchange finish with the answer instead of waiting
  // for its timeout.
  const std::string answer = rawExchange(
      small.port(), "GET /App.html HTTP/1.1\r\nHost: " + self + "\r\nCookie: pulsewright_" +
                        std::to_string(small.port()) + "=" +
                        small.pageUrl().substr(small.pageUrl().find("token=") + 6) +
                        "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
  small.stop();
}

}  // namespace
}  // namespace pulsewright::pagehost
