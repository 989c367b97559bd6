#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/dynamic_library.h"
#include "platform/utf16.h"

namespace pulsewright::platform {

DynamicLibrary::DynamicLibrary(const std::string& path, Lifetime lifetime) {
  // The library's own folder first for the DLLs it needs, never the current folder; that search
  // takes a full path only.
  std::error_code ignored;
  const std::filesystem::path full =
      std::filesystem::absolute(std::filesystem::path(widen(path)), ignored);
  HMODULE module = LoadLibraryExW(
      full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    error_ = path + ": " + std::system_category().message(static_cast<int>(GetLastError()));
    return;
  }
  if (lifetime == Lifetime::untilProcessEnds) {
    HMODULE pinned = nullptr;  // the same module, pinned until the process ends
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, full.c_str(), &pinned);
  }
  handle_ = std::shared_ptr<void>(module, [](void* h) { FreeLibrary(static_cast<HMODULE>(h)); });
}

void* DynamicLibrary::symbol(const char* name) const {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_.get()), name));
}

std::string moduleFileName(const std::string& base) { return base + ".dll"; }

std::vector<std::string> moduleCandidates(const std::string& exeDir, const std::string& base) {
  if (exeDir.empty()) return {};
  const bool separated = exeDir.back() == '\\' || exeDir.back() == '/';
  return {exeDir + (separated ? "" : "\\") + moduleFileName(base)};
}

}  // namespace pulsewright::platform
