// The page socket's messages: the protocol's JSON on any text, and any message sent over the real
// page socket of a running page host. The first input byte chooses text (even) or binary (odd)
// frames; the rest is the message. After each message a known invoke must still be answered, so
// a message that wedged the socket or the window thread is found too.

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/page_server.h"
#include "json/json.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class PageSocket {
 public:
  PageSocket() {
    const pulsewright::fuzz::PageServer& server = pulsewright::fuzz::pageServer();
    beast::error_code error;
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port),
                             error);
    if (error) return;
    ws_.next_layer().set_option(tcp::no_delay(true),
                                error);  // a message and its probe go out at once
    linger reset{1, 0};                  // no TIME_WAIT: a long run makes many connections
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = std::chrono::seconds(10);
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([&server](websocket::request_type& request) {
      request.set(beast::http::field::cookie, server.cookie);
      request.set(beast::http::field::origin, "http://" + server.hostPort);
    }));
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake(server.hostPort, "/ws", error);
    accepted_ = !error;
  }

  // False when the handshake failed (libFuzzer's timer signal can interrupt it).
  bool accepted() const { return accepted_; }

  bool send(const std::string& text, bool binary) {
    beast::error_code error;
    ws_.binary(binary);
    ws_.write(asio::buffer(text), error);
    return !error;
  }

  // The next message; nothing when the host closed the socket. A host that sends nothing for
  // ten seconds has hung on the message before: that is a finding.
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    if (error == beast::error::timeout) std::abort();
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

 private:
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  bool accepted_ = false;
};

std::unique_ptr<PageSocket> connectPage() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto socket = std::make_unique<PageSocket>();
    if (socket->accepted()) return socket;
  }
  std::abort();  // the host no longer takes a page
}

// The protocol's JSON alone: parsing must not crash, and a string survives quoting and parsing.
void checkJson(const std::string& text) {
  const pulsewright::json::JsonParseResult parsed = pulsewright::json::parseJson(text);
  const pulsewright::json::JsonParseResult quoted =
      pulsewright::json::parseJson(pulsewright::json::jsonQuote(text));
  if (!quoted.value || !quoted.value->isString() || quoted.value->text != text) std::abort();
  (void)parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
  checkJson(message);

  static std::unique_ptr<PageSocket> socket;
  static long long probe = 1000000;
  if (!socket) socket = connectPage();
  if (!socket->send(message, binary)) {
    socket = connectPage();  // the host closed it (an oversized message)
    return 0;
  }
  // The host answers some messages (results, errors, listings) and not others (replies); a
  // probe invoke after the message gets its result once everything before it was handled.
  const std::string id = std::to_string(++probe);
  if (!socket->send("{\"t\":\"invoke\",\"id\":" + id + ",\"member\":\"Flag\",\"args\":[]}",
                    false)) {
    socket = connectPage();
    return 0;
  }
  for (;;) {
    const std::optional<std::string> answer = socket->read();
    if (!answer) {
      socket = connectPage();  // closed by the host: reconnect
      return 0;
    }
    if (answer->find("\"id\":" + id + ",") != std::string::npos) break;
  }
  return 0;
}
