/*
 * Runs a Python web service as a child process and reads back from disk what it recorded. The
 * constructor makes the record folder, starts the child with its output on a pipe and blocks until
 * the first line tells the port, so url() is usable as soon as the object exists. The child writes
 * numbered folders under the shared record folder, and requests() turns them into structures at
 * each call. The destructor ends the child and waits for it. Two helpers find a closed port and
 * keep proxy settings out of a test.
 */
#include "tests/submit/service_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace pulsewright::test {

namespace {

// Environment names are case-sensitive, so both spellings are listed.
constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                           "ALL_PROXY",  "all_proxy",   "no_proxy",
                                           "NO_PROXY",   "HTTP_PROXY"};

std::string lowered(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the
  // unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  // The colon is part of the comparison, so asking for "Content" does not match "Content-Length:
  // 5".
  const std::string wanted = lowered(name) + ":";
  const std::string text = head();
  // Skips the request line, which is not a header field.
  std::size_t start = text.find("\r\n") + 2;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end - start);
    if (lowered(line.substr(0, wanted.size())) == wanted) {
      std::string value = line.substr(wanted.size());
      // For a value of blanks only, the search gives npos and the erase empties the string.
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return {};
}

// When the constructor throws, the destructor does not run, so each failure path closes the pipe
// ends and ends the child itself.
ServiceProcess::ServiceProcess(std::filesystem::path recordFolder, const ServiceOptions& options)
    : folder_(std::move(recordFolder)),
      tls_(!options.tlsCert.empty()) {
  std::filesystem::create_directories(folder_);
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> arguments = {
      "python3",  SUBMISSION_SERVICE_SCRIPT,           "--record", folder_.string(),
      "--status", std::to_string(options.status),      "--reply",  options.reply,
      "--delay",  std::to_string(options.delaySeconds)};
  if (tls_) {
    arguments.insert(arguments.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, which must not change from here until the
  // spawn.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end. Otherwise a child that dies early would never
  // cause an end of file, and the read below would wait forever.
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    throw std::runtime_error("cannot start the submission service");
  }

  // The first line is "PORT <n>".
  std::string line;
  // Reading byte by byte stops right after the first line, or at end of file with whatever came
  // before.
  char c;
  while (read(output[0], &c, 1) == 1 && c != '\n') line += c;
  close(output[0]);
  if (line.rfind("PORT ", 0) != 0) {
    kill(pid_, SIGTERM);
    // Waiting collects the ended child, so no zombie process stays behind.
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the submission service did not start: " + line);
  }
  port_ = std::atoi(line.c_str() + 5);
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ServiceProcess::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         "/velo-upload.php";
}

std::vector<RecordedRequest> ServiceProcess::requests() const {
  std::vector<RecordedRequest> recorded;
  // Folders count up from 1, and the first number without a "checks" file ends the list.
  for (int number = 1;; ++number) {
    const auto folder = folder_ / std::to_string(number);
    if (!std::filesystem::exists(folder / "checks")) break;
    RecordedRequest request;
    request.raw = readFile(folder / "request.raw");
    request.checks = readFile(folder / "checks");
    request.archiveChecks = readFile(folder / "archive-checks");
    request.userId = readFile(folder / "userid");
    request.fileName = readFile(folder / "filename");
    request.archive = readFile(folder / "archive.zip");
    request.memberFolder = folder / "member";
    recorded.push_back(std::move(request));
  }
  return recorded;
}

int closedPort() {
  const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and getsockname then reads which one it was. The
  // socket never listens.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (socketFd < 0 || bind(socketFd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (socketFd >= 0) close(socketFd);
    throw std::runtime_error("cannot find a free port");
  }
  close(socketFd);
  return ntohs(address.sin_port);
}

ProxyEnvironment::ProxyEnvironment() {
  for (const char* name : kProxyVariables) {
    const char* value = std::getenv(name);
    // An environment value cannot contain a zero byte, so this one-character string marks "unset"
    // and stays distinct from a variable set to empty text. The value is copied before unsetenv
    // can invalidate the pointer.
    saved_.emplace_back(name, value != nullptr ? std::string(value) : std::string(1, '\0'));
    unsetenv(name);
  }
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value == std::string(1, '\0')) unsetenv(name.c_str());
    else setenv(name.c_str(), value.c_str(), 1);
  }
}

// Only the names in kProxyVariables are put back by the destructor; another name set here would
// outlive the object.
void ProxyEnvironment::set(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace pulsewright::test
