// A build without the desktop toolkit: the program serves its page to the browser only.
#include "platform/log.h"
#include "window/page_window.h"

namespace pulsewright::window {

std::unique_ptr<PageWindow> openPageWindow(const PageWindowOptions&) {
  platform::logInfo("this build has no window of its own; the page opens in the browser");
  return nullptr;
}

}  // namespace pulsewright::window
