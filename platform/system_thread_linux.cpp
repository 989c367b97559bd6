/*
 * Gets the kernel's thread id by direct system call, and local time through localtime_r, which
 * fills the caller's own buffer.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/system_thread.h"

namespace pulsewright::platform {

long systemThreadNumber() { return syscall(SYS_gettid); }

std::tm localTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace pulsewright::platform
