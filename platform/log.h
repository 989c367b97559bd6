#pragma once
// The program's log: one line per event on standard error (or a file set at start), each with a
// time stamp and the thread's number. Safe from every thread.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace pulsewright::platform {

enum class LogLevel { debug, info, warning, error };

// Sends later lines to the file at path (appending) instead of standard error; empty text
// restores standard error. Returns false when the file cannot be opened.
bool setLogFile(const std::string& path);
void setLogLevel(LogLevel level);
void writeLog(LogLevel level, std::string_view line);
// A line from a run-time loaded module (whose sinks pass the level as a number, clamped here to
// the known levels), as writeLog.
void writeModuleLog(std::int32_t level, const char* text, std::size_t length);

template <typename... Parts>
void log(LogLevel level, const Parts&... parts) {
  std::ostringstream line;
  (line << ... << parts);
  writeLog(level, line.str());
}
template <typename... Parts>
void logInfo(const Parts&... parts) {
  log(LogLevel::info, parts...);
}
template <typename... Parts>
void logWarning(const Parts&... parts) {
  log(LogLevel::warning, parts...);
}
template <typename... Parts>
void logError(const Parts&... parts) {
  log(LogLevel::error, parts...);
}
template <typename... Parts>
void logDebug(const Parts&... parts) {
  log(LogLevel::debug, parts...);
}

}  // namespace pulsewright::platform
