#pragma once
// A raw-recording HTTP server on 127.0.0.1 inside the test process (Boost.Asio), for the upload
// tests that run on every system: it keeps each request's bytes exactly as they arrived and
// answers with a set status and body, or holds the connection open without answering.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pulsewright::test {

struct RecordingReply {
  int status = 200;
  std::string body{};
  bool hold = false;  // record the request, then never answer while the server lives
};

class RecordingServer {
 public:
  explicit RecordingServer(RecordingReply reply = {});
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/velo-upload.php"
  std::string url() const;
  // The whole requests received so far (head and the body its Content-Length names), in order.
  std::vector<std::string> requests() const;

  struct State;  // shared with the connections

 private:
  std::shared_ptr<State> state_;
  int port_ = 0;
  std::thread thread_;
};

// A port of 127.0.0.1 on which nothing listens (bound and released).
int unusedPort();

}  // namespace pulsewright::test
