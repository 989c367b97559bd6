#pragma once
// The main window's own plug-in: setFocus, selPath (the folder chooser) and startupNotice, with
// their fields and replies in docs/protocol.md. They run on the window thread.

#include <functional>
#include <string>

#include "core/host.h"
#include "platform/folder_chooser.h"

namespace pulsewright::app {

// The selPath command: opens the chooser in LastDir (a file's own folder when LastDir names a
// file), else in the music folder the page names in "|m", else in the home folder; stores a
// confirmed choice in LastDir when it changed, and returns it; empty text on cancel. Window thread
// only; modal for its caller.
// Its argument text may say what is wanted, "|kfile" for a file (anything else: a folder); the
// page's chooser offers both either way, the window's native dialog offers that kind only. Older
// pages send no argument and get a folder dialog in the window.
std::string selectPath(core::Host& host, platform::FolderChooser* chooser,
                       const std::string& arguments = {});

// The savePath command ("|n" the file name offered, "|s" the folder to start in, else LastDir's
// folder, else the home folder): the save dialog for a playlist file. The path to write, empty
// text on cancel, an error when this chooser has no save dialog (the page then offers its own).
// Leaves LastDir as it is: that is where the music is chosen.
std::string selectSavePath(core::Host& host, platform::FolderChooser* chooser,
                           const std::string& arguments);

struct WindowCommandSources {
  std::function<platform::FolderChooser*()> chooser;  // the chooser selPath opens (may give null)
  std::function<std::string()> startupNotice;         // what startupNotice replies
};

// Installation, before the window thread starts.
void install(core::Host& host, const WindowCommandSources& sources);

}  // namespace pulsewright::app
