#pragma once
// The host's only way to call the page: a named page function with text arguments, on the window
// thread. Failures are recorded in lastError and never shown; the caller goes on as if the page
// had been told.

#include <string>
#include <string_view>
#include <vector>

#include "platform/page_connection.h"

namespace pulsewright::app {

inline constexpr const char* kUnknownReturnType = ":Error - unknown return type";

class PageScriptCaller {
 public:
  // Window thread only. Attaches the page that is showing now (null: "NULL pointer" is recorded
  // and the attached page stays).
  bool setDocument(platform::PageConnection* page);
  // Window thread only. Calls the page function; result, when given, receives its string result
  // (empty when the function returned something else).
  bool callFunction(const std::string& name, const std::vector<std::string>& arguments,
                    platform::PageCallResult* result);
  // Window thread only. The function's string result, or ":Error - unknown return type".
  std::string notifyPage(std::string_view name, std::string_view text);

  const std::string& lastError() const { return lastError_; }

 private:
  void record(std::string_view failure);

  platform::PageConnection* page_ = nullptr;
  std::string lastError_;
};

}  // namespace pulsewright::app
