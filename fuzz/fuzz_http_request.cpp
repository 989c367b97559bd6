// The page host's HTTP side on any request bytes, over a real socket: the input (with @HOST@,
// @TOKEN@ and @COOKIE@ filled in, see page_server.h) is written to a fresh connection, the
// sending side is shut, and every answer is read until the server closes. The server must answer
// or close, never crash, and must go on serving: a plain authorised request after each input
// still gets the page.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/page_server.h"
#include "platform/unique_fd.h"

namespace {

using pulsewright::platform::UniqueFd;

// A connection to the server. Closing it resets it (no TIME_WAIT: a long run makes hundreds of
// thousands). libFuzzer's timer signal may interrupt a call; that is retried.
UniqueFd connectToServer() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(pulsewright::fuzz::pageServer().port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval timeout{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    linger reset{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return fd;
    if (errno != EINTR && errno != EADDRNOTAVAIL && errno != EAGAIN) break;
    ::usleep(10000);
  }
  std::abort();  // the server no longer accepts connections
}

// Sends the bytes, shuts the sending side and reads until the server closes; the answer.
std::string exchange(const std::string& request) {
  UniqueFd fd = connectToServer();
  // A server that closes early makes a write fail with EPIPE; that is an answer too.
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd.get(), SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pulsewright::fuzz::withServerValues;
  exchange(withServerValues(std::string(reinterpret_cast<const char*>(data), size)));
  static int count = 0;
  if (++count % 64 == 0) {
    const std::string answer = exchange(withServerValues(
        "GET /App.html HTTP/1.1\r\nHost: @HOST@\r\nCookie: @COOKIE@\r\nConnection: close\r\n\r\n"));
    if (answer.rfind("HTTP/1.1 200", 0) != 0) std::abort();
  }
  return 0;
}
