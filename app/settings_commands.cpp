/*
 * Keeps two things in the host's settings: the installation's identity, made when none is stored,
 * and the last chosen path, from which the next chooser starts. Both are read and written through
 * core::RegistryText.
 */
#include "app/settings_commands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/field_record.h"
#include "core/registry_text.h"
#include "platform/guid.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace pulsewright::app {

void loadInstallationIdentity(core::Host& host) {
  core::RegistryText uuid(host.settings(), core::kUuidSetting);
  core::RegistryText id(host.settings(), core::kIdSetting);
  host.identity().setUuid(uuid.value());
  host.identity().setId(id.value());
  if (!host.identity().uuid().empty() || !host.identity().id().empty()) return;

  std::string made = platform::newGuidText();
  // The first and last characters are the braces: 38 characters become 36 here and 32 once the
  // dashes are gone.
  made = made.substr(1, made.size() - 2);
  made.erase(std::remove(made.begin(), made.end(), '-'), made.end());
  host.identity().setUuid(made);
  uuid = made;
  platform::logInfo("made a new installation identifier");
}

std::string selectPath(core::Host& host, platform::FolderChooser* chooser, const std::string& arguments) {
  core::RegistryText lastDir(host.settings(), core::kLastDirSetting);
  std::string start = lastDir.value();
  if (start.empty()) start = platform::currentDir();
  std::error_code error;
  // With the error code, a path that no longer exists does not throw; it counts as no file and
  // start stays as it is.
  if (std::filesystem::is_regular_file(start, error)) {
    const std::size_t slash = start.rfind('/');
    // "/music/a.mp3" gives "/music". For "/a.mp3" the slash is at 0, and max keeps one character,
    // "/", instead of empty text.
    start = slash == std::string::npos ? std::string(".") : start.substr(0, std::max<std::size_t>(slash, 1));
  }
  if (chooser == nullptr) return {};
  const platform::ChoiceKind kind = core::parseFieldRecord(arguments)['k'] == "file"
                                        ? platform::ChoiceKind::file
                                        : platform::ChoiceKind::folder;
  std::optional<std::string> choice = chooser->chooseKind(start, kind);
  if (!choice) return {};
  lastDir = *choice;
  return *choice;
}

}  // namespace pulsewright::app
