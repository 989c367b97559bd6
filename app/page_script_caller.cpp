/*
 * Forwards calls to the attached page and turns failures into a recorded text and a debug log
 * entry. notifyPage builds on callFunction and reduces each outcome to a single string. The page
 * is held by plain pointer, so it must outlive its use here.
 */
#include "app/page_script_caller.h"

#include "platform/log.h"

namespace pulsewright::app {

void PageScriptCaller::record(std::string_view failure) {
  // Assignment drops the previous failure, so only the latest is kept; a successful call does not
  // clear it.
  lastError_ = "JSCall Error:\n";
  lastError_ += failure;
  platform::logDebug("page call failed: ", failure);
}

bool PageScriptCaller::setDocument(platform::PageConnection* page) {
  if (page == nullptr) {
    record("NULL pointer");
    return false;
  }
  page_ = page;
  return true;
}

bool PageScriptCaller::callFunction(const std::string& name,
                                    const std::vector<std::string>& arguments,
                                    platform::PageCallResult* result) {
  if (page_ == nullptr) {
    record("NULL pointer");
    // This replaces the text recorded just before, so lastError_ ends with "Cannot GetScript"
    // while both reach the debug log.
    record("Cannot GetScript");
    return false;
  }
  platform::PageCallResult reply = page_->callFunction(name, arguments);
  if (!reply.ok) {
    record(reply.error.empty() ? "FormatMessage Netive Error" : reply.error);
    return false;
  }
  if (result != nullptr) *result = std::move(reply);
  return true;
}

std::string PageScriptCaller::notifyPage(std::string_view name, std::string_view text) {
  // This default stands both when the call fails and when the page returns something other than a
  // string.
  std::string reply = kUnknownReturnType;
  platform::PageCallResult result;
  if (callFunction(std::string(name), {std::string(text)}, &result) && result.isString) {
    reply = result.value;
  }
  return reply;
}

}  // namespace pulsewright::app
