// The window on WebKitGTK 4.1: a GtkWindow holding one WebKitWebView that loads the page host's
// address. The view gets an ephemeral web context, so the page's access cookie and any cache stay
// in memory and end with the program.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "core/registry_text.h"
#include "platform/log.h"
#include "platform/settings_store.h"
#include "window/native_chooser.h"
#include "window/page_window.h"

namespace pulsewright::window {
namespace {

struct LoopUnref {
  void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
struct ContextUnref {
  void operator()(WebKitWebContext* context) const noexcept { g_object_unref(context); }
};

// "http://127.0.0.1:PORT/" of the page's address: the only place the view may show.
std::string originOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

// The wanted size within the work area of the screen the window opens on (the primary one), so
// that a 1366x768 laptop never gets a window taller than it has room for.
WindowSize fitScreen(WindowSize wanted) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return wanted;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return wanted;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return fitWorkArea(wanted, area.width, area.height);
}

class GtkPageWindow final : public PageWindow {
 public:
  explicit GtkPageWindow(const PageWindowOptions& options)
      : settings_(options.configDir),
        loop_(g_main_loop_new(nullptr, FALSE)),
        context_(webkit_web_context_new_ephemeral()) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Pulsewright");
    setIcon(options.iconPath);
    GdkGeometry minimum{};
    minimum.min_width = kMinWidth;
    minimum.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    const WindowSize size =
        fitScreen(readWindowSize(core::RegistryText(settings_, kWindowSizeSetting).value()));
    gtk_window_set_default_size(window_, size.width, size.height);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_.get()));
    WebKitSettings* viewSettings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(viewSettings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(viewSettings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(viewSettings, FALSE);
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean {
                       return TRUE;  // handled: no menu
                     }),
                     nullptr);
    g_signal_connect(
        view_, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
          return nullptr;  // no new windows
        }),
        nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessEnded), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkPageWindow*>(self)->quit();
                       return TRUE;  // the window stays until the program has shut down behind it
                     }),
                     this);
    chooser_ = std::make_unique<NativeChooser>(*options.windowThread, window_);
  }

  ~GtkPageWindow() override {
    chooser_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
    // Let the toolkit and the web process see the window go.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  platform::FolderChooser& chooser() override { return *chooser_; }

  void present() override {
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }

  void run(const std::string& url, const std::function<bool()>& closeNow) override {
    url_ = url;
    origin_ = originOf(url);
    closeNow_ = closeNow;
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    const guint poll = g_timeout_add(
        100,
        +[](gpointer self) -> gboolean {
          auto* window = static_cast<GtkPageWindow*>(self);
          if (window->closeNow_ && window->closeNow_()) window->quit();
          return G_SOURCE_CONTINUE;
        },
        this);
    // The toolkit's and the web engine's threads need not keep the shutdown signals blocked, so
    // the loop takes them too: a signal ends the window as closing it does.
    std::vector<guint> signalSources;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
      signalSources.push_back(g_unix_signal_add(
          number,
          +[](gpointer self) -> gboolean {
            static_cast<GtkPageWindow*>(self)->quit();
            return G_SOURCE_CONTINUE;
          },
          this));
    }
    g_main_loop_run(loop_.get());
    for (guint source : signalSources) g_source_remove(source);
    g_source_remove(poll);
    rememberSize();
    gtk_widget_hide(GTK_WIDGET(window_));
  }

 private:
  void quit() { g_main_loop_quit(loop_.get()); }

  void setIcon(const std::string& iconPath) {
    gtk_window_set_icon_name(window_, "pulsewright");
    std::error_code error;
    if (iconPath.empty() || !std::filesystem::exists(iconPath, error)) return;
    GError* failure = nullptr;
    if (!gtk_window_set_icon_from_file(window_, iconPath.c_str(), &failure)) {
      platform::logWarning("window: cannot load the icon ", iconPath, ": ",
                           failure ? failure->message : "");
      g_clear_error(&failure);
    }
  }

  void rememberSize() {
    // The size as the user left it; a maximised or full-screen window keeps the size it had before.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (surface != nullptr && (gdk_window_get_state(surface) &
                               (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
      return;
    }
    WindowSize size;
    gtk_window_get_size(window_, &size.width, &size.height);
    core::RegistryText stored(settings_, kWindowSizeSetting);
    stored = windowSizeText(readWindowSize(windowSizeText(size)));
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<GtkPageWindow*>(self);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The page, and nothing else: a link or a script cannot take the window elsewhere.
        if (uri == nullptr || std::string(uri).rfind(window->origin_, 0) != 0) {
          platform::logWarning("window: refused to leave the page for ", uri ? uri : "(none)");
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }
      default: return FALSE;
    }
  }

  // A reload would ask again for the address the page stands on, which carries no secret: the
  // page host would refuse it. The page's own address (with its secret) sets the access again.
  static void webProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                              gpointer self) {
    platform::logError("window: the page's web process ended (", static_cast<int>(reason),
                       "); loading the page again");
    webkit_web_view_load_uri(view, static_cast<GtkPageWindow*>(self)->url_.c_str());
  }

  platform::SettingsStore settings_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  std::unique_ptr<WebKitWebContext, ContextUnref> context_;
  GtkWindow* window_ = nullptr;    // owned by the toolkit until destroyed here
  WebKitWebView* view_ = nullptr;  // owned by window_
  std::unique_ptr<NativeChooser> chooser_;
  std::string url_;  // the page's address, with its secret
  std::string origin_;
  std::function<bool()> closeNow_;
};

}  // namespace

// The module's window; the program reaches it through openPageWindow.
std::unique_ptr<PageWindow> openGtkPageWindow(const PageWindowOptions& options) {
  if (options.windowThread == nullptr) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) {
    platform::logWarning("window: the display cannot be opened; the page opens in the browser");
    return nullptr;
  }
  return std::make_unique<GtkPageWindow>(options);
}

}  // namespace pulsewright::window
