#pragma once
// The connection to the page that is showing now. The page host (a browser over WebSocket) and
// the console page implement it; tests put a fake in its place.

#include <string>
#include <vector>

namespace pulsewright::platform {

struct PageCallResult {
  bool ok = false;        // false: the call could not be made or the function failed
  std::string error;      // why, when !ok
  bool isString = false;  // the function returned a string
  std::string value;      // that string (raw bytes, as the host carries text)
};

class PageConnection {
 public:
  virtual ~PageConnection() = default;
  // Window thread only. Calls the page's script function `name` with `args` and waits for its
  // result. While it waits it must keep running the page's own bridge calls (through
  // WindowThread::pumpPageCallsUntil) and start no other notification. A page that goes away
  // during the call ends it with !ok.
  virtual PageCallResult callFunction(const std::string& name,
                                      const std::vector<std::string>& args) = 0;
};

}  // namespace pulsewright::platform
