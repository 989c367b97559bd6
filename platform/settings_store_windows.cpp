// Windows: the settings are registry values under HKEY_CURRENT_USER\<key path> (the program's key
// path is Software\Kestrelune\Pulsewright). Text that is valid UTF-8 without NUL is stored as a
// REG_SZ (readable in the Registry Editor), any other bytes as REG_BINARY; both read back as the
// bytes written.
//
// A settings folder given explicitly (--config-dir, another than the default) keeps the values as
// files in that folder, one a value, as on Linux: a portable copy of the program or a second
// library then leaves the registry alone.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/paths.h"

#include "platform/log.h"
#include "platform/settings_store.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

// Closes the key handle on every return path; copying is deleted because two owners would close
// the same handle twice.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  // Pass this to one open or create call per object, as a second success would overwrite a handle
  // still open.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Decides whether a value survives the trip through UTF-16. NUL is refused because read strips
// NULs from the end of a REG_SZ, malformed UTF-8 because widen would put replacement characters in
// its place.
bool isStorableAsText(const std::string& value) {
  if (value.find('\0') != std::string::npos) return false;
  // The flag makes the call return 0 on malformed input instead of converting it. An empty value
  // gives 0 as well, so it is let through separately.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, value.data(),
                             static_cast<int>(value.size()), nullptr, 0) > 0 ||
         value.empty();
}

bool usesRegistry(const std::string& configDir) {
  // Worked out on the first call and kept for the life of the process; the folder is compared with
  // it as exact text.
  static const std::string kDefault = defaultConfigDir();
  return configDir.empty() || configDir == kDefault;
}

std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

std::optional<std::string> readFileValue(const std::string& file) {
  // Binary mode keeps CR LF pairs and Ctrl-Z as stored; text mode would alter them.
  std::ifstream in(pathOf(file), std::ios::binary);
  if (!in) return std::nullopt;
  std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return value;
}

// A temporary file renamed over the value, so a failed write leaves the old value whole.
bool writeFileValue(const std::string& file, const std::string& value) {
  const std::filesystem::path target = pathOf(file);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) {
    logWarning("settings: cannot create ", narrow(target.parent_path().native()), ": ",
               error.message());
    return false;
  }
  std::filesystem::path temporary = target;
  // The temporary file sits beside the value, so the final move stays on one volume. The process
  // id keeps two processes writing the same value from sharing it.
  temporary += L".tmp-" + std::to_wstring(GetCurrentProcessId());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // The flush belongs to the test: it pushes the buffered bytes out, so a full disk shows up
    // here, before the old value is replaced.
    if (!out.write(value.data(), static_cast<std::streamsize>(value.size())).flush()) {
      // Windows normally refuses to delete a file that is still open, so the stream is closed
      // first.
      out.close();
      std::filesystem::remove(temporary, error);
      logWarning("settings: cannot write ", file);
      return false;
    }
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::filesystem::remove(temporary, error);
    logWarning("settings: cannot replace ", file);
    return false;
  }
  return true;
}

std::string registryName(const std::string& keyPath, const std::string& valueName) {
  return "HKEY_CURRENT_USER\\" + keyPath + "\\" + valueName;
}

}  // namespace

SettingsStore::SettingsStore(std::string configDir) : configDir_(std::move(configDir)) {}

std::string SettingsStore::fileFor(const std::string& keyPath, const std::string& valueName) const {
  // Key path "Software/Kestrelune" and value "LastDir" below C:\cfg give
  // C:\cfg\Software\Kestrelune\LastDir; an empty key path adds no folder and gives C:\cfg\LastDir.
  std::string relative = keyPath;
  for (char& c : relative) c = c == '/' ? '\\' : c;
  if (!relative.empty() && relative.back() != '\\') relative += '\\';
  return configDir_ + "\\" + relative + valueName;
}

std::optional<std::string> SettingsStore::read(const std::string& keyPath,
                                               const std::string& valueName) const {
  if (!usesRegistry(configDir_)) return readFileValue(fileFor(keyPath, valueName));
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(keyPath).c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
      ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring name = widen(valueName);
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this asks only for the type and size; the second query then fills a buffer of
  // that size.
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The second query sets size to the bytes it delivered, fewer than before if the value shrank in
  // between.
  data.resize(size);
  if (type == REG_SZ) {
    // "abc" as stored by write takes 8 bytes, so 4 units; the loop drops the final NUL and leaves
    // 3.
    std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()),
                           data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return narrow(text);
  }
  if (type == REG_BINARY) return std::string(data.begin(), data.end());
  // Any other registry type, such as REG_DWORD, counts as absent.
  return std::nullopt;
}

bool SettingsStore::write(const std::string& keyPath, const std::string& valueName,
                          const std::string& value) {
  if (!usesRegistry(configDir_)) return writeFileValue(fileFor(keyPath, valueName), value);
  RegistryKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, widen(keyPath).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    logWarning("settings: cannot open ", registryName(keyPath, valueName));
    return false;
  }
  const std::wstring name = widen(valueName);
  LSTATUS status;
  if (isStorableAsText(value)) {
    const std::wstring text = widen(value);
    // The size must count the terminating NUL of a REG_SZ: "abc" takes (3 + 1) * 2 = 8 bytes.
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY,
                            reinterpret_cast<const BYTE*>(value.data()),
                            static_cast<DWORD>(value.size()));
  }
  if (status != ERROR_SUCCESS) {
    logWarning("settings: cannot write ", registryName(keyPath, valueName));
    return false;
  }
  return true;
}

bool SettingsStore::remove(const std::string& keyPath, const std::string& valueName) {
  if (!usesRegistry(configDir_)) {
    std::error_code error;
    // A file that is already missing sets no error, so it counts as removed.
    std::filesystem::remove(pathOf(fileFor(keyPath, valueName)), error);
    return !error;
  }
  RegistryKey key;
  const LSTATUS opened =
      RegOpenKeyExW(HKEY_CURRENT_USER, widen(keyPath).c_str(), 0, KEY_SET_VALUE, key.out());
  // No key means no value, which is the state the caller asked for.
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  const LSTATUS status = RegDeleteValueW(key.get(), widen(valueName).c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace pulsewright::platform
