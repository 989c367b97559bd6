#pragma once
// One per-user string setting with a default, read when made and written only when changed.
// Made, used and dropped within one operation.

#include <string>

#include "platform/settings_store.h"

namespace pulsewright::core {

inline constexpr const char* kLastDirSetting = "Software\\Kestrelune\\Pulsewright\\LastDir";
inline constexpr const char* kUuidSetting = "Software\\Kestrelune\\Pulsewright\\UUID";
inline constexpr const char* kIdSetting = "Software\\Kestrelune\\Pulsewright\\ID";
inline constexpr const char* kServiceUrlSetting = "Software\\Kestrelune\\Pulsewright\\ServiceURL";

class RegistryText {
 public:
  // fullPath is "key\path\ValueName"; leading "\" are ignored.
  RegistryText(platform::SettingsStore& store, const std::string& fullPath,
               std::string defaultText = {}, bool force = false);

  // The cached text, or the store's when nothing has been read yet (or force is set).
  std::string value();
  operator std::string() { return value(); }
  // Writes text when it differs from the cached text (or force is set). A failed write is
  // silent and the cached text keeps the new value.
  RegistryText& operator=(const std::string& text);

  const std::string& keyPath() const { return keyPath_; }
  const std::string& valueName() const { return valueName_; }

 private:
  void readStore();

  platform::SettingsStore& store_;
  std::string keyPath_;
  std::string valueName_;
  std::string default_;
  bool force_;
  std::string cached_;
  bool read_ = false;
};

// Splits a full setting path into its key path and value name.
void splitSettingPath(const std::string& fullPath, std::string& keyPath, std::string& valueName);

}  // namespace pulsewright::core
