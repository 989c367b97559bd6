/*
 * Asks the kernel directly and keeps no state.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace pulsewright::platform {

std::uint64_t currentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

bool processRuns(std::uint64_t id) {
  // The id must stay positive as a pid_t: kill() takes zero and negative values as process groups.
  if (id == 0 || id > 0x7FFFFFFFull) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace pulsewright::platform
