// A test helper that stands in for the window manager:
//   x11_window_tool title NAME SECONDS   waits for a top-level window whose class is NAME and
//                                        prints its title (_NET_WM_NAME, else WM_NAME)
//   x11_window_tool size NAME            prints its size as WIDTHxHEIGHT
//   x11_window_tool close NAME           asks that window to close (WM_DELETE_WINDOW), as the
//                                        title bar's close button does
// Exit status 0 when the window was found, 1 otherwise.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Lets the handle close the connection on every return from main.
struct DisplayCloser {
  void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Memory handed out by Xlib must go back through XFree, not delete.
struct XFreer {
  void operator()(void* data) const noexcept { XFree(data); }
};

// WM_CLASS holds two strings, an instance name and a class name; a match with either is enough. A
// window without the property gives no match and leaves nothing to free.
bool hasClass(Display* display, Window window, const char* name) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool match = (hint.res_name != nullptr && std::strcmp(hint.res_name, name) == 0) ||
                     (hint.res_class != nullptr && std::strcmp(hint.res_class, name) == 0);
  XFree(hint.res_name);
  XFree(hint.res_class);
  return match;
}

// IsViewable means that the window and all its ancestors are mapped. The attributes are looked at
// only if the call succeeded.
bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// The first mapped top-level window of the class (the program's leader window is never mapped).
Window findWindow(Display* display, const char* name) {
  // Only the root's direct children are searched, which suits a display without a window manager:
  // no frame window lies between the root and the program's window.
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  std::unique_ptr<Window, XFreer> owned(children);
  // The children come in stacking order from the bottom up, so of several matches the lowest is
  // returned.
  for (unsigned i = 0; i < count; ++i) {
    if (hasClass(display, children[i], name) && isViewable(display, children[i]))
      return children[i];
  }
  return 0;
}

std::string titleOf(Display* display, Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so at most 4096 bytes of title are read. A missing property is
  // still a Success but leaves data null, which leads on to WM_NAME.
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr) {
    std::unique_ptr<unsigned char, XFreer> owned(data);
    return std::string(reinterpret_cast<char*>(data), items);
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return {};
}

void askToClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes the receiver read the data as longs: the protocol atom first, then the time.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, whatever events
  // it has selected.
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSendEvent only queues the request. The flush sends it but does not wait, so success means
  // that the window was asked, not that it has closed.
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s title|size|close NAME [SECONDS]\n", argv[0]);
    return 2;
  }
  DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const std::string command = argv[1];
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 0;
  Window window = 0;
  // The search comes before the time check, so without SECONDS there is still one try; 2 seconds
  // allow 21 tries with 20 pauses of a tenth between them.
  for (int tenth = 0; (window = findWindow(display.get(), argv[2])) == 0 && tenth < seconds * 10;
       ++tenth) {
    usleep(100000);
  }
  if (window == 0) {
    std::fprintf(stderr, "no window of class %s\n", argv[2]);
    return 1;
  }
  if (command == "title") {
    std::printf("%s\n", titleOf(display.get(), window).c_str());
    return 0;
  }
  if (command == "size") {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display.get(), window, &attributes);
    std::printf("%dx%d\n", attributes.width, attributes.height);
    return 0;
  }
  if (command == "close") {
    askToClose(display.get(), window);
    return 0;
  }
  // An unknown command is noticed only once a window was found; without one the status is already
  // 1.
  return 2;
}
