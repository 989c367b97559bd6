#pragma once
// One HTTP/1.1 POST whose body the caller produces piece by piece while it goes out, and the
// reply that comes back (libcurl on Linux, WinINet on Windows). The caller composes the body and
// names the header fields; the client adds only what HTTP itself needs (request line, Host,
// Content-Length, and Authorization when the address carries a user name). The body is never
// sent in chunked transfer coding and no "Expect: 100-continue" is sent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pulsewright::platform {

// Returned by HttpPost::readBody when the body cannot be produced: the request ends at once.
inline constexpr std::size_t kBodyFailed = static_cast<std::size_t>(-1);

struct HttpPost {
  // http or https; any other scheme fails. A user name and password in it are sent as Basic
  // credentials and never logged or shown (failure texts name no address).
  std::string url;
  std::string userAgent;
  // "Name: value" lines, sent in this order.
  std::vector<std::string> headerLines;
  // The body's exact length, sent as Content-Length before the body.
  std::uint64_t bodyLength = 0;
  // Gives the body's next bytes into buffer, at most room of them: how many, 0 once the body is
  // complete, or kBodyFailed. Called on the thread that called postHttp, only while the client
  // sends.
  std::function<std::size_t(char* buffer, std::size_t room)> readBody;
  // Polled while the request is under way (about once a second, and between writes), possibly
  // from a thread of the client's; true ends the request as failed.
  std::function<bool()> abandon;
  // Certificates trusted besides the system's (https); empty: the system's only.
  std::string caFile;
  // The reply's body is kept up to this many bytes; the rest is read and dropped.
  std::size_t maxReply = 1 << 20;
};

struct HttpReply {
  enum class Outcome {
    replied,       // a reply arrived: any status
    bodyFailed,    // readBody gave kBodyFailed
    clientFailed,  // the client could not be set up on this machine
    notReached,    // the address was wrong, the service could not be reached, or the transfer broke
  };
  Outcome outcome = Outcome::notReached;
  long status = 0;
  std::string body;
  bool bodyCut = false;  // the reply was longer than maxReply
  std::string failure;   // why, when the outcome is not replied; never carries credentials
};

// Starts the HTTP client for the whole process: call once before threads start (later calls do
// nothing). postHttp calls it too, in case nobody did.
void initHttpClient();

// Sends the request and waits for its reply, wholly on the calling thread (but see abandon).
// Proxies configured for the system apply (on Linux the environment's http_proxy, https_proxy,
// ALL_PROXY and no_proxy).
HttpReply postHttp(const HttpPost& post);

}  // namespace pulsewright::platform
