#include "app/run_page_host.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/browser.h"
#include "app/track_audio.h"
#include "pagehost/page_host.h"
#include "platform/console.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "scan/work_files.h"
#include "window/desktop_chooser.h"
#include "window/page_window.h"

namespace pulsewright::app {
namespace {

// UTF-8 in and out (a narrow path on Windows would go through the ANSI code page), so the page
// host and the command line key the instance lock of one data folder alike.
std::string canonicalFolder(const std::string& folder) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(platform::utf8Path(folder), error);
  return error ? folder : platform::utf8Text(canonical);
}

// The page folder: installed under <prefix>/share/pulsewright/page, and laid out the same way in
// the build tree.
std::string findPageDir(const std::string& executableDir) {
  for (const char* relative : {"/../share/pulsewright/page", "/share/pulsewright/page"}) {
    std::error_code error;
    const std::string candidate = executableDir + relative;
    if (std::filesystem::exists(platform::utf8Path(candidate + "/App.html"), error))
      return canonicalFolder(candidate);
  }
  return canonicalFolder(executableDir + "/../share/pulsewright/page");
}

int openRunningInstance(platform::InstanceLock& lock, bool openBrowser,
                        const std::string& openerFolder) {
  // The other instance may still be starting: give it a moment to publish its address.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (auto address = lock.publishedAddress()) {
      // A page in the running program's own window is not opened a second time elsewhere (that
      // would take it from the window): the window comes forward instead.
      if (lock.showsWindow() && lock.requestRaise()) {
        std::printf("Pulsewright is already running; its window is brought forward\n");
        std::fflush(stdout);
        return 0;
      }
      std::printf("Pulsewright is already running; its page is at %s\n", address->c_str());
      std::fflush(stdout);
      // This process ends at once, before the browser has read its opener file: the file goes
      // at the next start (removeStalePageOpeners).
      if (openBrowser && hasDisplay()) openPageInBrowser(*address, openerFolder);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "pulsewright: another instance holds this data folder but shows no page\n");
  return 1;
}

// The program's own window over the page, when it is wanted and a display can show it; null
// means the browser serves as today.
std::unique_ptr<window::PageWindow> openOwnWindow(const ProgramOptions& options,
                                                  MainWindow& mainWindow,
                                                  const MainWindowOptions& windowOptions,
                                                  const std::string& pageDir) {
  if (options.browser || !options.openBrowser || !hasDisplay()) return nullptr;
  window::PageWindowOptions own;
  own.configDir = windowOptions.configDir;
  own.windowThread = &mainWindow.window();
  const std::string installed =
      platform::executableDir() + "/../share/icons/hicolor/scalable/apps/pulsewright.svg";
  std::error_code error;
  own.iconPath = std::filesystem::exists(installed, error) ? installed : pageDir + "/icon.svg";
  return window::openPageWindow(own);
}

}  // namespace

int runPageHost(const ProgramOptions& options, const MainWindowOptions& windowOptions) {
  // Ctrl+C, SIGTERM and the like (a console's closing on Windows) end the program in order, as
  // CB_Close does: the watcher is made before any other thread, and asks the main window to close
  // once there is one.
  std::atomic<bool> interrupted{false};
  std::atomic<MainWindow*> closing{nullptr};
  platform::InterruptWatcher interrupts([&interrupted, &closing] {
    interrupted = true;
    if (MainWindow* window = closing.load()) window->requestClose();
  });

  if (!platform::ensureDir(windowOptions.dataDir)) {
    std::fprintf(stderr, "pulsewright: the data folder %s cannot be made\n",
                 windowOptions.dataDir.c_str());
    return 1;
  }
  const std::string instanceFolder = platform::instanceDir(windowOptions.dataDir);
  platform::InstanceLock lock(instanceFolder, canonicalFolder(windowOptions.dataDir));
  // The browser is not handed the page's address itself: its secret would be on a command line.
  // The opener file that carries it instead sits beside the lock, where only this user can reach.
  const std::string& openerFolder = instanceFolder;
  if (!lock.tryAcquire()) {
    if (!lock.problem().empty()) {
      std::fprintf(stderr, "pulsewright: cannot use the data folder %s: %s\n",
                   windowOptions.dataDir.c_str(), lock.problem().c_str());
      return 1;
    }
    return openRunningInstance(lock, options.openBrowser, openerFolder);
  }
  scan::removeStaleWorkFiles(windowOptions.dataDir, true);

  MainWindow mainWindow(windowOptions);
  mainWindow.initialise();
  closing = &mainWindow;
  if (interrupted) mainWindow.requestClose();

  pagehost::PageHostOptions hostOptions;
  hostOptions.address = options.address;
  hostOptions.port = options.port;
  hostOptions.pageDir = findPageDir(platform::executableDir());
  LibraryTrackAudio trackAudio(mainWindow);
  pagehost::PageHost pageHost(mainWindow.window(), mainWindow.bridge(), hostOptions);
  pageHost.setTrackAudio(trackAudio);
  std::unique_ptr<window::PageWindow> ownWindow =
      openOwnWindow(options, mainWindow, windowOptions, hostOptions.pageDir);
  // Over a browser window that the program opened itself, the system's own dialogs choose where
  // it has them for that (Windows); the page's chooser serves a page opened by hand.
  std::unique_ptr<platform::FolderChooser> desktopChooser;
  if (!ownWindow && options.openBrowser && hasDisplay())
    desktopChooser = window::openDesktopChooser(mainWindow.window());
  mainWindow.window().run([&] {
    // Inside the window the desktop's own dialogs choose; in the browser the page's chooser does.
    platform::FolderChooser* chooser = &pageHost;
    if (ownWindow) {
      chooser = &ownWindow->chooser();
    } else if (desktopChooser) {
      chooser = desktopChooser.get();
    }
    mainWindow.setChooser(chooser);
    mainWindow.setDialogs(&pageHost);
  });
  pageHost.setPageAttached([&mainWindow, &pageHost] { mainWindow.attachPage(&pageHost); });
  pageHost.start();

  const std::string url = pageHost.pageUrl();
  if (ownWindow) lock.publishWindow();  // before the address, which a later start waits for
  lock.publishAddress(url);
  platform::logInfo("page folder ", hostOptions.pageDir);
  removeStalePageOpeners(openerFolder);
  std::string opener;
  if (ownWindow) {
    platform::logInfo("showing the page in the program's own window");
    // Closing the window ends the program as the page's Quit does; so does a signal.
    ownWindow->run(url, [&] {
      if (lock.takeRaiseRequest()) {
        platform::logInfo("a later start asked for the window: bringing it forward");
        ownWindow->present();
      }
      return mainWindow.closeRequested() || interrupted.load();
    });
  } else {
    std::printf("Pulsewright is serving its page at %s\n", url.c_str());
    std::fflush(stdout);
  }
  if (!ownWindow && options.openBrowser) {
    if (hasDisplay()) {
      opener = openPageInBrowser(url, openerFolder);
    } else {
      platform::logInfo("no display: open the address above in a browser");
    }
  }

  if (!ownWindow) {
    while (!mainWindow.waitForClose(std::chrono::hours(1))) {
    }
  }
  if (interrupted) platform::logInfo("interrupted, closing");
  // From here on the program ends anyway; an interrupt meanwhile is held back until it has.
  interrupts.stopWatching();
  closing = nullptr;
  // The page goes first, so that no page call waits on a window thread that is stopping; then
  // the workers are stopped and joined, and the library is closed last.
  pageHost.stop();
  mainWindow.shutdown();
  if (!opener.empty()) std::remove(opener.c_str());
  ownWindow.reset();
  desktopChooser.reset();
  lock.release();
  return 0;
}

}  // namespace pulsewright::app
