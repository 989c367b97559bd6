// The window module's one export, looked up by window_loader.cpp.
#include "window/page_window.h"

namespace pulsewright::window {
std::unique_ptr<PageWindow> openGtkPageWindow(const PageWindowOptions& options);
}

extern "C" __attribute__((visibility("default"))) pulsewright::window::PageWindow*
PulsewrightOpenPageWindow(const pulsewright::window::PageWindowOptions* options) {
  return pulsewright::window::openGtkPageWindow(*options).release();
}
