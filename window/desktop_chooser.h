#pragma once
// The desktop's own choosers for selPath when the page shows in a browser window rather than in
// the program's own window: on Windows the system's file dialogs (IFileOpenDialog), which the
// program opens itself, as a Windows program does; elsewhere none (null), and the page's
// own chooser serves.

#include <memory>

#include "platform/folder_chooser.h"
#include "platform/window_thread.h"

namespace pulsewright::window {

// The chooser runs its dialogs for callers on window's thread; null where the system has none.
std::unique_ptr<platform::FolderChooser> openDesktopChooser(platform::WindowThread& window);

}  // namespace pulsewright::window
