#pragma once
// The installation identity and the folder chooser command.

#include "core/host.h"
#include "platform/folder_chooser.h"

namespace pulsewright::app {

// Reads UUID and ID into the host's identity and makes a new UUID when both are empty: 32
// upper-case hexadecimal digits, the usual GUID text without braces and dashes. An empty UUID is
// never re-created while ID holds a value.
void loadInstallationIdentity(core::Host& host);

// The selPath command: opens the chooser in LastDir (or the current folder; a file's own folder
// when LastDir names a file), stores a confirmed choice in LastDir when it changed, and returns it;
// empty text on cancel. Window thread only; modal for its caller.
// Its argument text may say what is wanted, "|kfile" for a file (anything else: a folder); the
// page's chooser offers both either way, the window's native dialog offers that kind only. Older
// pages send no argument and get a folder dialog in the window.
std::string selectPath(core::Host& host, platform::FolderChooser* chooser, const std::string& arguments = {});

}  // namespace pulsewright::app
