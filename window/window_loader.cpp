// Finds and loads the window module (see CMakeLists.txt), as the tempo module is found: beside an
// installed program in <prefix>/lib/pulsewright/, or in the build tree's lib/.

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/log.h"
#include "platform/paths.h"
#include "window/page_window.h"

namespace pulsewright::window {
namespace {

using OpenFunction = PageWindow* (*)(const PageWindowOptions*);

std::vector<std::string> moduleCandidates(const std::string& exeDir) {
  return {exeDir + "/../lib/pulsewright/" + kWindowModuleFileName,
          exeDir + "/lib/" + kWindowModuleFileName, exeDir + "/../lib/" + kWindowModuleFileName};
}

}  // namespace

std::unique_ptr<PageWindow> openPageWindow(const PageWindowOptions& options) {
  if (options.windowThread == nullptr) return nullptr;
  for (const std::string& candidate : moduleCandidates(platform::executableDir())) {
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) continue;
    // Never unloaded: the toolkit keeps threads and global state that cannot be torn down.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
      platform::logWarning("window: cannot load ", candidate, ": ", ::dlerror());
      continue;
    }
    auto open = reinterpret_cast<OpenFunction>(::dlsym(module, "PulsewrightOpenPageWindow"));
    if (open == nullptr) {
      platform::logWarning("window: ", candidate, " has no PulsewrightOpenPageWindow");
      continue;
    }
    return std::unique_ptr<PageWindow>(open(&options));
  }
  platform::logInfo("window: no window module installed; the page opens in the browser");
  return nullptr;
}

}  // namespace pulsewright::window
