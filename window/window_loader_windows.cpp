// Windows: the page's window of its own is Edge's app mode, which the browser start opens
// (platform/browser_launch.h); the program has no window module to load.

#include "platform/log.h"
#include "window/page_window.h"

namespace pulsewright::window {

std::unique_ptr<PageWindow> openPageWindow(const PageWindowOptions& /*options*/) {
  platform::logInfo("window: the page opens in Edge's app mode or the default browser");
  return nullptr;
}

}  // namespace pulsewright::window
