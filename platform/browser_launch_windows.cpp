// Windows: the page file opens in Microsoft Edge's app mode when Edge is installed (Windows 10 and
// 11 have it), else in the default browser through the shell. Only the file's URL is on Edge's
// command line; the page's address, and its secret, are inside the file, which only this user
// can read.

#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <shellapi.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/browser_launch.h"
#include "platform/edge_launch.h"
#include "platform/log.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

constexpr const char* kAppPathsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
constexpr const char* kEdgeFolder = "\\Microsoft\\Edge\\Application";

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalMemoryFree {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

std::string environmentFolder(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? narrow(value) : std::string();
}

// The default value of a key, environment references expanded and surrounding quotes dropped.
std::optional<std::string> defaultValue(HKEY root, const std::string& keyPath) {
  const std::wstring key = widen(keyPath);
  DWORD bytes = 0;
  // REG_EXPAND_SZ values are expanded and count as REG_SZ.
  const DWORD kinds = RRF_RT_REG_SZ;
  if (RegGetValueW(root, key.c_str(), nullptr, kinds, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), nullptr, kinds, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return narrow(value);
}

bool isFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(widen(path)), error);
}

bool shellOpen(const std::string& target) {
  const std::wstring wide = widen(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // The shell may hand the work to another thread: wait for it, since the caller may end at once.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info) == FALSE) {
    logWarning("cannot open ", target, " in the default browser (error ", GetLastError(), ")");
    return false;
  }
  return true;
}

bool startProcess(const std::string& program, const std::string& commandLine) {
  const std::wstring wideProgram = widen(program);
  std::wstring wideLine = widen(commandLine);  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(wideProgram.c_str(), wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process) == FALSE) {
    logWarning("cannot start ", program, " (error ", GetLastError(), ")");
    return false;
  }
  UniqueHandle thread(process.hThread);
  UniqueHandle child(process.hProcess);
  return true;
}

// A security descriptor that lets only this user (the process token's user) reach the file.
std::unique_ptr<void, LocalMemoryFree> ownerOnlyDescriptor() {
  HANDLE rawToken = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken) == FALSE) return nullptr;
  UniqueHandle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || GetTokenInformation(rawToken, TokenUser, buffer.data(), size, &size) == FALSE)
    return nullptr;
  wchar_t* rawSid = nullptr;
  if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &rawSid) ==
      FALSE)
    return nullptr;
  const std::unique_ptr<void, LocalMemoryFree> sid(rawSid);
  // Protected (no inherited entries), full access for the user and no one else.
  const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(rawSid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr) == FALSE)
    return nullptr;
  return std::unique_ptr<void, LocalMemoryFree>(descriptor);
}

}  // namespace

EdgeSearch systemEdgeSearch() {
  EdgeSearch search;
  search.userKeys = {kAppPathsKey};
  search.machineKeys = {kAppPathsKey};
  for (const wchar_t* name : {L"ProgramFiles(x86)", L"ProgramFiles"}) {
    const std::string folder = environmentFolder(name);
    if (!folder.empty()) search.folders.push_back(folder + kEdgeFolder);
  }
  return search;
}

std::optional<std::string> findEdge(const EdgeSearch& search) {
  const std::pair<HKEY, const std::vector<std::string>*> keys[] = {
      {HKEY_CURRENT_USER, &search.userKeys}, {HKEY_LOCAL_MACHINE, &search.machineKeys}};
  for (const auto& [root, paths] : keys) {
    for (const std::string& keyPath : *paths) {
      if (auto program = defaultValue(root, keyPath); program && isFile(*program)) return program;
    }
  }
  for (const std::string& folder : search.folders) {
    const std::string program = folder + "\\msedge.exe";
    if (isFile(program)) return program;
  }
  return std::nullopt;
}

PageLaunch planPageLaunch(const std::string& pageFile, const std::optional<std::string>& edge) {
  PageLaunch launch;
  if (edge) {
    launch.kind = PageLaunch::Kind::appWindow;
    launch.program = *edge;
    // The URL is percent-encoded, so it holds no space or quote that would need quoting.
    launch.commandLine = "\"" + *edge + "\" --app=" + fileUrl(pageFile);
  } else {
    launch.file = pageFile;
  }
  return launch;
}

bool hasDisplay() { return true; }

bool openInBrowser(const std::string& url) { return shellOpen(url); }

bool openPageFile(const std::string& path) { return launchPageFile(path, systemEdgeSearch()); }

bool launchPageFile(const std::string& path, const EdgeSearch& search) {
  const PageLaunch launch = planPageLaunch(path, findEdge(search));
  if (launch.kind == PageLaunch::Kind::appWindow) {
    if (startProcess(launch.program, launch.commandLine)) return true;
    logWarning("Edge did not start: opening the page in the default browser");
  }
  return shellOpen(path);
}

// file:///C:/Folder/name.html for a drive path, file://server/share/name.html for a UNC one.
std::string fileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file:";
  std::string rest = path;
  if (rest.rfind("\\\\", 0) == 0) {
    url += "//";
    rest = rest.substr(2);
  } else {
    url += "///";
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool driveColon = i == 1 && c == ':' && std::isalpha(static_cast<unsigned char>(rest[0]));
    if (c == '\\' || c == '/') {
      url += '/';
    } else if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~' ||
               driveColon) {
      url += c;
    } else {
      url += '%';
      url += hex[byte >> 4];
      url += hex[byte & 0xF];
    }
  }
  return url;
}

bool writePrivateFile(const std::string& path, const std::string& bytes) {
  const std::wstring wide = widen(path);
  DeleteFileW(wide.c_str());
  auto descriptor = ownerOnlyDescriptor();
  if (!descriptor) return false;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
  // CREATE_NEW: a file, or a link, that appeared since the delete is refused, not followed.
  UniqueHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool complete = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                  &written, nullptr) != FALSE &&
                        written == bytes.size();
  file.reset();
  if (!complete) DeleteFileW(wide.c_str());
  return complete;
}

void removeFile(const std::string& path) { DeleteFileW(widen(path).c_str()); }

}  // namespace pulsewright::platform
