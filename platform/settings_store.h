#pragma once
// The per-user settings store: string values under key paths, kept as one file per value below
// the config folder (key "Software\Kestrelune\Pulsewright", value "LastDir" lives in
// <config>/Software/Kestrelune/Pulsewright/LastDir). A value may hold any bytes. On Windows the
// values of the default settings folder are registry values under HKEY_CURRENT_USER\<key path>
// (settings_store_windows.cpp); another folder keeps files as here.

#include <optional>
#include <string>

namespace pulsewright::platform {

class SettingsStore {
 public:
  explicit SettingsStore(std::string configDir);

  // Any thread. The stored bytes, or nothing when the value is absent or cannot be read.
  std::optional<std::string> read(const std::string& keyPath, const std::string& valueName) const;
  // Any thread. Writes atomically (a temporary file renamed over the value), creating the key's
  // folders. Returns false on failure; the old value is then untouched.
  bool write(const std::string& keyPath, const std::string& valueName, const std::string& value);
  // Removes the value; true when it is gone afterwards.
  bool remove(const std::string& keyPath, const std::string& valueName);

  const std::string& configDir() const { return configDir_; }

 private:
  std::string fileFor(const std::string& keyPath, const std::string& valueName) const;
  std::string configDir_;
};

}  // namespace pulsewright::platform
