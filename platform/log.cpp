/*
 * Writes timestamped lines to a chosen file, or to stderr when none is set. One mutex guards the
 * file and the level threshold, so setLogFile cannot close the file while a line is being written
 * to it. writeModuleLog turns a raw level and pointer into typed arguments, then goes through
 * writeLog.
 */
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/system_thread.h"

namespace pulsewright::platform {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::mutex logMutex;
std::unique_ptr<std::FILE, FileCloser> logFile;
LogLevel minimumLevel = LogLevel::info;

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
  }
  return "?";
}

}  // namespace

bool setLogFile(const std::string& path) {
  std::lock_guard lock(logMutex);
  if (path.empty()) {
    logFile.reset();
    return true;
  }
  // Opened before the old file is let go, so a failed open leaves logging where it was.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "a"));
  if (!file) return false;
  logFile = std::move(file);
  return true;
}

void setLogLevel(LogLevel level) {
  std::lock_guard lock(logMutex);
  minimumLevel = level;
}

void writeLog(LogLevel level, std::string_view line) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // strftime has no fraction of a second, so it is worked out separately: 12345 ms since the epoch
  // gives 345.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = localTime(seconds);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  const long thread = systemThreadNumber();

  std::lock_guard lock(logMutex);
  if (level < minimumLevel) return;
  std::FILE* out = logFile ? logFile.get() : stderr;
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(out, "%s.%03d [%ld] %s: %.*s\n", stamp, static_cast<int>(millis), thread,
               levelName(level), static_cast<int>(line.size()), line.data());
  std::fflush(out);
}

void writeModuleLog(std::int32_t level, const char* text, std::size_t length) {
  const auto known = static_cast<LogLevel>(
      std::clamp<std::int32_t>(level, static_cast<std::int32_t>(LogLevel::debug),
                               static_cast<std::int32_t>(LogLevel::error)));
  // A null text is logged as an empty message, whatever length says.
  writeLog(known, std::string_view(text, text != nullptr ? length : 0));
}

}  // namespace pulsewright::platform
