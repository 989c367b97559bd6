/*
 * Uses the Win32 thread id and localtime_s, which here takes the result first, the reverse of
 * localtime_r.
 */
#include <windows.h>

#include "platform/system_thread.h"

namespace pulsewright::platform {

long systemThreadNumber() { return static_cast<long>(GetCurrentThreadId()); }

std::tm localTime(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

}  // namespace pulsewright::platform
