/*
 * Loads the two identity settings into the host and, if both are empty, gives a newly made
 * identifier to both the identity and the setting.
 */
#include "app/installation_identity.h"

#include <algorithm>

#include "core/registry_text.h"
#include "platform/guid.h"
#include "platform/log.h"

namespace pulsewright::app {

void loadInstallationIdentity(core::Host& host) {
  core::RegistryText uuid(host.settings(), core::kUuidSetting);
  core::RegistryText id(host.settings(), core::kIdSetting);
  host.identity().setUuid(uuid.value());
  host.identity().setId(id.value());
  if (!host.identity().uuid().empty() || !host.identity().id().empty()) return;

  std::string made = platform::newGuidText();
  // Dropping the braces takes 38 characters to 36; erasing the four dashes leaves 32.
  made = made.substr(1, made.size() - 2);
  made.erase(std::remove(made.begin(), made.end(), '-'), made.end());
  host.identity().setUuid(made);
  uuid = made;
  platform::logInfo("made a new installation identifier");
}

}  // namespace pulsewright::app
