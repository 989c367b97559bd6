// Windows: the data and settings live under %LOCALAPPDATA%\Pulsewright (the settings themselves
// are in the registry; the folder holds what is not a setting). Paths are UTF-8 with "\".

#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/paths.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

struct CoTaskFree {
  void operator()(wchar_t* text) const noexcept { CoTaskMemFree(text); }
};

std::string knownFolder(REFKNOWNFOLDERID id, const wchar_t* variable) {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw);
  std::unique_ptr<wchar_t, CoTaskFree> folder(raw);
  if (FAILED(result) || !folder) {
    const wchar_t* fallback = _wgetenv(variable);
    return fallback != nullptr ? narrow(fallback)
                               : narrow(std::filesystem::temp_directory_path().native());
  }
  return narrow(folder.get());
}

std::string localAppData() { return knownFolder(FOLDERID_LocalAppData, L"LOCALAPPDATA"); }

std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

}  // namespace

std::string defaultDataDir() { return localAppData() + "\\Pulsewright"; }
std::string defaultConfigDir() { return defaultDataDir(); }
std::string runtimeDir() { return {}; }
// The data folder itself: under %LOCALAPPDATA%, which only this user can reach.
std::string instanceDir(const std::string& dataDir) { return dataDir; }

std::string executableDir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return ".";
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  return narrow(std::filesystem::path(name).parent_path().native());
}

namespace {

// The name in the ANSI code page, or empty when a character of it has no place there.
std::string inAnsiCodePage(const std::wstring& name) {
  BOOL lossy = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(),
                                       static_cast<int>(name.size()), nullptr, 0, nullptr, &lossy);
  if (size <= 0 || lossy) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), static_cast<int>(name.size()),
                      text.data(), size, nullptr, &lossy);
  return lossy ? std::string() : text;
}

}  // namespace

std::string narrowExecutableDir() {
  const std::wstring folder = widen(executableDir());
  if (std::string text = inAnsiCodePage(folder); !text.empty()) return text;
  // Short (8.3) names are plain ASCII where the volume keeps them.
  const DWORD size = GetShortPathNameW(folder.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring shortName(size, L'\0');
  const DWORD length = GetShortPathNameW(folder.c_str(), shortName.data(), size);
  if (length == 0 || length >= size) return {};
  shortName.resize(length);
  return inAnsiCodePage(shortName);
}

bool ensureDir(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(pathOf(dir), error);
  return std::filesystem::is_directory(pathOf(dir), error);
}

std::string currentDir() {
  std::error_code error;
  auto dir = std::filesystem::current_path(error);
  return error ? std::string() : narrow(dir.native());
}

std::string userHomeDir() { return knownFolder(FOLDERID_Profile, L"USERPROFILE"); }

}  // namespace pulsewright::platform
