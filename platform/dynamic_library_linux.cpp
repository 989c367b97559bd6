/*
 * Wraps dlopen in a shared handle that symbol lookups go through, and builds the paths at which a
 * module may lie.
 */
#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace pulsewright::platform {

DynamicLibrary::DynamicLibrary(const std::string& path, Lifetime lifetime) {
  const int keep = lifetime == Lifetime::untilProcessEnds ? RTLD_NODELETE : 0;
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : "cannot load " + path;
    return;
  }
  // Copies share the handle; the last one gone calls dlclose, which under RTLD_NODELETE leaves the
  // library mapped.
  handle_ = std::shared_ptr<void>(handle, [](void* h) { ::dlclose(h); });
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_.get(), name) : nullptr;
}

std::string moduleFileName(const std::string& base) { return "lib" + base + ".so"; }

std::vector<std::string> moduleCandidates(const std::string& exeDir, const std::string& base) {
  if (exeDir.empty()) return {};
  const std::string file = moduleFileName(base);
  return {exeDir + "/../lib/pulsewright/" + file, exeDir + "/lib/" + file,
          exeDir + "/../lib/" + file};
}

}  // namespace pulsewright::platform
