/*
 * Tells a running process from an ended one by opening it and testing its handle.
 */
#include <windows.h>

#include "platform/process.h"

namespace pulsewright::platform {

std::uint64_t currentProcessId() { return GetCurrentProcessId(); }

bool processRuns(std::uint64_t id) {
  if (id == 0 || id > 0xFFFFFFFFull) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle becomes signalled when the process ends, so a zero wait that times out means
  // it still runs.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace pulsewright::platform
