/*
 * Runs an HTTP server on the loopback address in a background thread, records whole requests and
 * gives them one fixed reply, or none. acceptNext starts a Connection for each accepted client,
 * which reads until head and body are complete, stores the bytes, then answers or parks its
 * socket. The handlers share one thread; the mutex is there for requests, which a test reads from
 * its own. The destructor posts the shutdown to the server thread and joins it.
 */
#include "tests/submit/recording_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include <boost/asio.hpp>

namespace pulsewright::test {

namespace asio = boost::asio;
using asio::ip::tcp;

struct RecordingServer::State {
  asio::io_context io;
  // Built on io, so io must be declared before it and outlive it.
  tcp::acceptor acceptor{io};
  RecordingReply reply;
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<std::shared_ptr<tcp::socket>> held;  // connections kept open unanswered
};

namespace {

// Reading stops without a reply once this much has arrived with no blank line.
constexpr std::size_t kMaxHead = 64 * 1024;

// The Content-Length of a request head (case-insensitive name), or 0.
std::size_t contentLength(const std::string& head) {
  std::string lowered(head);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = lowered.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:". Lowering the case keeps positions, so the offset
  // also fits head.
  std::size_t start = at + 17;
  while (start < head.size() && head[start] == ' ') ++start;
  std::size_t value = 0;
  // Without digits, or on overflow, value stays 0.
  std::from_chars(head.data() + start, head.data() + head.size(), value);
  return value;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(RecordingServer::State& state, tcp::socket socket)
      : state_(state),
        socket_(std::make_shared<tcp::socket>(std::move(socket))) {}

  void start() { readMore(); }

 private:
  void readMore() {
    // The pending handler holds self, which keeps the connection and its buffers alive until it
    // has run.
    auto self = shared_from_this();
    socket_->async_read_some(asio::buffer(chunk_),
                             [self](boost::system::error_code error, std::size_t got) {
                               if (error) return;
                               self->received_.append(self->chunk_.data(), got);
                               self->checkWhole();
                             });
  }

  void checkWhole() {
    const std::size_t headEnd = received_.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      if (received_.size() < kMaxHead) readMore();
      return;
    }
    // The 4 is the blank-line marker: a head ending at 60 with a length of 5 makes 69 bytes.
    const std::size_t whole = headEnd + 4 + contentLength(received_.substr(0, headEnd + 2));
    if (received_.size() < whole) {
      readMore();
      return;
    }
    {
      std::lock_guard lock(state_.mutex);
      // Recorded before answering, so a client that has its reply finds its request in requests().
      state_.requests.push_back(received_.substr(0, whole));
      if (state_.reply.hold) {
        // This copy keeps the socket open after the Connection is gone.
        state_.held.push_back(socket_);
        return;
      }
    }
    answer();
  }

  void answer() {
    const RecordingReply& reply = state_.reply;
    // A member, because async_write needs the bytes until it completes.
    response_ = "HTTP/1.1 " + std::to_string(reply.status) +
                " Status\r\nContent-Length: " + std::to_string(reply.body.size()) +
                "\r\nConnection: close\r\n\r\n" + reply.body;
    auto self = shared_from_this();
    asio::async_write(*socket_, asio::buffer(response_),
                      [self](boost::system::error_code, std::size_t) {
                        boost::system::error_code ignored;
                        self->socket_->shutdown(tcp::socket::shutdown_send, ignored);
                        self->drain();
                      });
  }

  // Reads until the client closes, so the reply is not cut by a reset.
  void drain() {
    auto self = shared_from_this();
    socket_->async_read_some(asio::buffer(chunk_),
                             [self](boost::system::error_code error, std::size_t) {
                               if (!error) self->drain();
                             });
  }

  RecordingServer::State& state_;
  std::shared_ptr<tcp::socket> socket_;
  std::array<char, 8192> chunk_{};
  std::string received_;
  std::string response_;
};

void acceptNext(RecordingServer::State& state) {
  state.acceptor.async_accept([&state](boost::system::error_code error, tcp::socket socket) {
    // Closing the acceptor lands here and ends the chain.
    if (error) return;
    std::make_shared<Connection>(state, std::move(socket))->start();
    acceptNext(state);
  });
}

}  // namespace

RecordingServer::RecordingServer(RecordingReply reply) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Port 0 let the system choose, so the real number is known only after bind.
  port_ = state_->acceptor.local_endpoint().port();
  // Must precede run(), which returns at once when no work is pending.
  acceptNext(*state_);
  thread_ = std::thread([state = state_] { state->io.run(); });
}

RecordingServer::~RecordingServer() {
  // Runs on the server thread, so the sockets are not touched from two threads at once.
  asio::post(state_->io, [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    for (auto& socket : state->held) socket->close(ignored);
    state->io.stop();
  });
  thread_.join();
}

std::string RecordingServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/velo-upload.php";
}

std::vector<std::string> RecordingServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// The port is released on return, so another process could still take it.
int unusedPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace pulsewright::test
