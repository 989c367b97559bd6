/*
 * Runs shell commands and child processes for tests, either collecting the output through a pipe
 * or returning just the exit status. The generator cache builds on these: a hash of the command
 * and extension names the cached file, a missing file is generated and renamed into place, and the
 * result is then copied to the requested output.
 */
#include "tests/support/processes.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

namespace pulsewright::test {

namespace {

// FNV-1a: the same name for the same command in every process and run (std::hash promises neither).
std::string stableName(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    // The cast keeps bytes above 127 from being sign-extended, which would flip the upper bits of
    // the hash where char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  // Holds 16 hex digits and the terminating null.
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
      // quote added and the word reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

CommandOutput runCapturing(const std::string& command) {
  CommandOutput run;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return run;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
    run.text.append(buffer, n);
  // release() gives up ownership first, so the stream is closed once, here, where its status can
  // be kept; the deleter covers an exception during reading.
  run.status = ::pclose(pipe.release());
  return run;
}

std::string outputOf(const std::string& command) {
  CommandOutput run = runCapturing(command);
  // A failed expectation does not stop the test, so the caller still gets whatever was printed.
  EXPECT_EQ(run.status, 0) << command;
  return std::move(run.text);
}

int runCachedGenerator(const std::string& generator, const std::filesystem::path& output) {
  namespace fs = std::filesystem;
  const fs::path cache = PULSEWRIGHT_TEST_CACHE_DIR;
  const std::string extension = output.extension().string();
  const std::string name = stableName(generator + '\n' + extension);
  const fs::path cached = cache / (name + extension);
  std::error_code error;
  if (!fs::exists(cached, error)) {
    fs::create_directories(cache, error);
    // Made under a name of this process's own, then renamed: a process running beside this one
    // sees the whole file or none.
    const fs::path part = cache / (name + "." + std::to_string(::getpid()) + extension);
    const int status = runShell(generator + " " + shellQuote(part.string()));
    if (status != 0) {
      // A partial file is removed and never renamed, so a failed run leaves no cache entry and the
      // next call tries again.
      fs::remove(part, error);
      return status;
    }
    fs::rename(part, cached, error);
    if (error) return -1;
  }
  fs::copy_file(cached, output, fs::copy_options::overwrite_existing, error);
  return error ? -1 : 0;
}

pid_t endedProcessId() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which exit
  // would run and flush a second time.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

int runShell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1) return -1;
  return WEXITSTATUS(status);
}

}  // namespace pulsewright::test
