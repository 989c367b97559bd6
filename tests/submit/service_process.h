#pragma once
// Runs the test submission service (service/submission_service.py) on 127.0.0.1 for one test:
// started in the constructor, stopped (SIGTERM, then waited for) in the destructor.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pulsewright::test {

struct ServiceOptions {
  int status = 200;
  std::string reply{};   // backslash escapes (\r, \n) are the service's to decode
  int delaySeconds = 0;  // waits this long before replying
  std::string tlsCert{};
  std::string tlsKey{};
};

// One request as the service recorded it.
struct RecordedRequest {
  std::string raw;            // head and body as they arrived
  std::string checks;         // "ok\n" or the failed checks of the request and form, one a line
  std::string archiveChecks;  // "ok\n" when the archive unpacked, or what failed
  std::string userId;
  std::string fileName;
  std::string archive;  // the file part's bytes
  std::filesystem::path memberFolder;

  std::string head() const { return raw.substr(0, raw.find("\r\n\r\n") + 4); }
  std::string body() const { return raw.substr(raw.find("\r\n\r\n") + 4); }
  // The value of a header field of the head (first occurrence, case-insensitive name), or "".
  std::string header(const std::string& name) const;
};

class ServiceProcess {
 public:
  ServiceProcess(std::filesystem::path recordFolder, const ServiceOptions& options = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/velo-upload.php" (https with a certificate).
  std::string url() const;
  // The requests recorded so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

 private:
  std::filesystem::path folder_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens (bound, read and released).
int closedPort();

// Clears the proxy variables of the environment for the life of the object and restores them
// after. Make it before any thread that reads the environment starts.
class ProxyEnvironment {
 public:
  ProxyEnvironment();
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
  void set(const std::string& name, const std::string& value);

 private:
  std::vector<std::pair<std::string, std::string>> saved_;  // name, value ("\0" when unset)
};

}  // namespace pulsewright::test
