/*
 * Splits a setting path into key and value name, reads the store once on construction and then
 * answers from the cached text. Assignment compares with that cache and not with the store, so a
 * change made elsewhere goes unnoticed unless force is set. While the value is missing, read_
 * stays false and value() asks the store again.
 */
#include "core/registry_text.h"

namespace pulsewright::core {

void splitSettingPath(const std::string& fullPath, std::string& keyPath, std::string& valueName) {
  std::string path = fullPath;
  path.erase(0, path.find_first_not_of('\\') == std::string::npos ? path.size()
                                                                  : path.find_first_not_of('\\'));
  // "\A\B\Name" gives key "A\B" and name "Name"; a path with no inner backslash is all value name.
  const std::size_t last = path.rfind('\\');
  if (last == std::string::npos) {
    keyPath.clear();
    valueName = path;
  } else {
    keyPath = path.substr(0, last);
    while (!keyPath.empty() && keyPath.back() == '\\') keyPath.pop_back();
    valueName = path.substr(last + 1);
  }
  while (!valueName.empty() && valueName.front() == '\\') valueName.erase(0, 1);
  while (!valueName.empty() && valueName.back() == '\\') valueName.pop_back();
}

RegistryText::RegistryText(platform::SettingsStore& store, const std::string& fullPath,
                           std::string defaultText, bool force)
    : store_(store),
      default_(std::move(defaultText)),
      force_(force) {
  splitSettingPath(fullPath, keyPath_, valueName_);
  readStore();
}

void RegistryText::readStore() {
  auto stored = store_.read(keyPath_, valueName_);
  if (!stored) {
    cached_ = default_;
    return;
  }
  // A value is text up to its first zero byte, whatever else it holds.
  const std::size_t zero = stored->find('\0');
  cached_ = zero == std::string::npos ? *stored : stored->substr(0, zero);
  read_ = true;
}

std::string RegistryText::value() {
  if (!read_ || force_) readStore();
  return cached_;
}

RegistryText& RegistryText::operator=(const std::string& text) {
  // Assigning the default to a missing value writes nothing, since cached_ already equals it.
  if (text != cached_ || force_) {
    cached_ = text;
    store_.write(keyPath_, valueName_, text);
  }
  return *this;
}

}  // namespace pulsewright::core
