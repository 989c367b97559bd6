// A running instance for the lock tests: takes the lock of <folder> <key>, publishes <address>
// and its window, writes "ready" in <folder>, then answers each raise request by writing "raised"
// there, until it is killed.
//   hold_instance_lock <folder> <key> <address>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/utf16.h"

namespace {

void mark(const std::string& folder, const char* name) {
  const std::filesystem::path path = std::filesystem::path(pulsewright::platform::widen(folder));
  std::ofstream(path / (std::string(name) + ".tmp")) << name;
  std::filesystem::rename(path / (std::string(name) + ".tmp"), path / name);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::string folder = pulsewright::platform::narrow(argv[1]);
  pulsewright::platform::InstanceLock lock(folder, pulsewright::platform::narrow(argv[2]));
  if (!lock.tryAcquire()) return 1;
  if (!lock.publishWindow() || !lock.publishAddress(pulsewright::platform::narrow(argv[3])))
    return 1;
  mark(folder, "ready");
  for (;;) {
    if (lock.takeRaiseRequest()) mark(folder, "raised");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
