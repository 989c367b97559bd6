/*
 * Checks how PageScriptCaller turns the outcome of a page call into a reply and a last error. A
 * scripted page takes the place of the browser: a test sets the result it is to give, calls
 * notifyPage, then compares the reply, the error text and the recorded calls.
 */
#include "app/page_script_caller.h"

#include <gtest/gtest.h>

namespace pulsewright::app {
namespace {

// Gives the same result until a test replaces next, and records only the first argument of a call.
class ScriptedPage : public platform::PageConnection {
 public:
  platform::PageCallResult callFunction(const std::string& name,
                                        const std::vector<std::string>& args) override {
    calls.push_back(name + "(" + (args.empty() ? "" : args[0]) + ")");
    return next;
  }
  platform::PageCallResult next;
  std::vector<std::string> calls;
};

TEST(PageScriptCaller, BeforeAPageIsAttachedEveryCallIsDropped) {
  PageScriptCaller caller;
  EXPECT_EQ(caller.notifyPage("onFileScanDone", ""), ":Error - unknown return type");
  EXPECT_EQ(caller.lastError(), "JSCall Error:\nCannot GetScript");
  EXPECT_FALSE(caller.setDocument(nullptr));
  EXPECT_EQ(caller.lastError(), "JSCall Error:\nNULL pointer");
}

TEST(PageScriptCaller, OnlyAStringResultIsTheReply) {
  PageScriptCaller caller;
  ScriptedPage page;
  ASSERT_TRUE(caller.setDocument(&page));

  page.next = {true, "", true, "thanks"};
  EXPECT_EQ(caller.notifyPage("onDetectBPM", "|b1|i2"), "thanks");
  // The call succeeds, but its result is not marked as a string, so the text 42 is not passed on.
  page.next = {true, "", false, "42"};
  EXPECT_EQ(caller.notifyPage("onDetectBPM", "x"), ":Error - unknown return type");
  page.next = {false, "ReferenceError: onCopyProgress is not defined", false, ""};
  EXPECT_EQ(caller.notifyPage("onCopyProgress", "|c0|p1"), ":Error - unknown return type");
  EXPECT_EQ(caller.lastError(), "JSCall Error:\nReferenceError: onCopyProgress is not defined");
  // The calls answered with the fixed error text had reached the page all the same.
  EXPECT_EQ(page.calls, (std::vector<std::string>{"onDetectBPM(|b1|i2)", "onDetectBPM(x)",
                                                  "onCopyProgress(|c0|p1)"}));
}

TEST(PageScriptCaller, ANullDocumentKeepsTheAttachedPage) {
  PageScriptCaller caller;
  ScriptedPage page;
  page.next = {true, "", true, "ok"};
  caller.setDocument(&page);
  // The refused null does not detach the page, so the call below still gets its answer.
  caller.setDocument(nullptr);
  EXPECT_EQ(caller.notifyPage("f", ""), "ok");
}

}  // namespace
}  // namespace pulsewright::app
