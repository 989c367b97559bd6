// Linux: the desktop's dialogs belong to the program's own window (native_chooser.cpp); over a
// browser the page's own chooser serves.

#include "window/desktop_chooser.h"

namespace pulsewright::window {

std::unique_ptr<platform::FolderChooser> openDesktopChooser(platform::WindowThread& /*window*/) {
  return nullptr;
}

}  // namespace pulsewright::window
