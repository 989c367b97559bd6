#include "scan/ffmpeg_log.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/log.h"

namespace pulsewright::scan {
namespace {

// FFmpeg's messages are detail: a damaged frame or a file that is not audio is expected, and the
// decoder logs one line of its own for every decode that fails. Only FFmpeg's fatal messages
// are warnings.
platform::LogLevel programLevel(int level) {
  return level <= AV_LOG_FATAL ? platform::LogLevel::warning : platform::LogLevel::debug;
}

void logCallback(void* object, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level()) return;
  // FFmpeg may deliver one line in several calls; the prefix state says whether this call starts
  // a line, so it is kept per thread.
  thread_local int printPrefix = 1;
  char line[1024];
  va_list copy;
  va_copy(copy, arguments);
  av_log_format_line2(object, level, format, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  platform::log(programLevel(level), "ffmpeg: ", text);
}

}  // namespace

void routeFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(logCallback);
  });
}

}  // namespace pulsewright::scan
