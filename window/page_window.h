#pragma once
// The program's own window: a desktop window whose web view shows the page that the page host
// serves, so the page and its one transport are the same as in the browser. Inside it, choosing
// a folder or a file opens the desktop's own dialog; the web view offers no context menu, no
// navigation away from the page and no new windows.
//
// Threads: made, run and destroyed on the main thread (the toolkit's thread). Its chooser is used
// on the window thread and waits there, handling the page's calls, while the dialog is up.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/folder_chooser.h"
#include "platform/window_thread.h"

namespace pulsewright::window {

inline constexpr const char* kWindowModuleFileName = "libpulsewright-window.so";
inline constexpr const char* kWindowSizeSetting = "Software\\Kestrelune\\Pulsewright\\WindowSize";
inline constexpr int kMinWidth = 800;
inline constexpr int kMinHeight = 600;
inline constexpr int kDefaultWidth = 1200;
inline constexpr int kDefaultHeight = 800;

struct PageWindowOptions {
  std::string configDir;  // where the window's size is remembered between runs
  std::string iconPath;   // the program's icon file; empty: the icon theme's "pulsewright"
  platform::WindowThread* windowThread = nullptr;  // the thread selPath runs on
};

class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // The chooser for selPath inside the window; it lives as long as the window.
  virtual platform::FolderChooser& chooser() = 0;
  // Main thread. Shows the window with the page at url and runs until the user closes the window
  // or closeNow() holds (looked at several times a second). The size is remembered on the way out.
  virtual void run(const std::string& url, const std::function<bool()>& closeNow) = 0;
  // Main thread, while running (from closeNow, say). Brings the window forward, restored when it
  // was minimised.
  virtual void present() = 0;
};

// Main thread. Loads the window module and opens the window, when the module is installed and the
// display can be opened; null otherwise (the reason is logged), and the caller then falls back to
// the browser.
std::unique_ptr<PageWindow> openPageWindow(const PageWindowOptions& options);

// "WIDTHxHEIGHT" as stored; a missing or bad value gives the default size, and a size below the
// minimum is raised to it.
struct WindowSize {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
};
WindowSize readWindowSize(const std::string& stored);
// The size to open at on a screen whose work area (the screen less its panels) is areaWidth x
// areaHeight: the wanted size, made smaller to fit the work area, but never below the minimum.
// An unknown work area (0 or less) leaves the size as it is.
WindowSize fitWorkArea(WindowSize wanted, int areaWidth, int areaHeight);
std::string windowSizeText(WindowSize size);

}  // namespace pulsewright::window
