#pragma once
// The installation's identity as start-up reads it from the settings.

#include "core/host.h"

namespace pulsewright::app {

// Reads UUID and ID into the host's identity and makes a new UUID when both are empty: 32
// upper-case hexadecimal digits, the usual GUID text without braces and dashes. An empty UUID is
// never re-created while ID holds a value.
void loadInstallationIdentity(core::Host& host);

}  // namespace pulsewright::app
