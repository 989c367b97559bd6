/*
 * Drives ScriptBridge as a script host would: names are looked up to get member numbers, then a
 * member is invoked by number with flags for a method call, a property read or a property write.
 * The fixture supplies a real host with one command, dialogs that record what they are shown, and
 * a counter for close requests, so each test can see which action ran and which did not.
 */
#include "app/script_bridge.h"

#include <gtest/gtest.h>

#include "tests/support/host_fixture.h"

namespace pulsewright::app {
namespace {

using platform::ScriptValue;

class RecordingDialogs : public platform::Dialogs {
 public:
  void messageBox(const std::string& text, const std::string& title) override {
    shown.push_back(title + ": " + text);
  }
  // Reports true once per open dialog, since ending it clears the flag.
  bool endActiveDialog() override {
    if (!open) return false;
    open = false;
    return true;
  }
  std::vector<std::string> shown;
  bool open = false;
};

class ScriptBridgeTest : public ::testing::Test {
 protected:
  ScriptBridgeTest()
      : bridge(
            fixture.host(), [this] { ++closes; }, &dialogs) {
    fixture.host().registerCommand("setFocus", [](const std::string&) { return std::string(); });
  }
  test::HostFixture fixture;
  RecordingDialogs dialogs;
  int closes = 0;
  // Kept last: members are built in declaration order and destroyed in reverse, so the host,
  // dialogs and counter that the bridge is given exist before it and outlive it.
  ScriptBridge bridge;
};

TEST_F(ScriptBridgeTest, LooksUpMembersByExactName) {
  std::vector<int> ids;
  EXPECT_TRUE(bridge.lookupNames(
      {"CB_IsOurPulsewright", "CB_Close", "CB_CustomFunction", "InvokeFunc"}, ids));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
  // The lookup is case-sensitive, and the list is replaced: the four numbers from before give way
  // to a single -1.
  EXPECT_FALSE(bridge.lookupNames({"invokefunc"}, ids));
  EXPECT_EQ(ids, (std::vector<int>{-1}));
  EXPECT_FALSE(bridge.lookupNames({"CB_Close", "nope"}, ids));
  EXPECT_EQ(ids, (std::vector<int>{2, -1})) << "every number is filled before the error";
}

TEST_F(ScriptBridgeTest, PropertyReadGivesTrueForEveryMember) {
  for (int member = 1; member <= 4; ++member) {
    // Preset so that a result the bridge failed to write would show.
    ScriptValue result = ScriptValue::ofText("untouched");
    bridge.invoke(member, platform::kCallPropertyGet, {}, &result);
    EXPECT_EQ(result, ScriptValue::ofBool(true)) << member;
  }
  EXPECT_EQ(closes, 0) << "reading a property runs no action";
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ScriptBridgeTest, MethodCallsRunTheMembersAction) {
  ScriptValue result;
  bridge.invoke(ScriptBridge::kInvokeFunc, platform::kCallMethod | platform::kCallPropertyGet,
                {ScriptValue::ofText("setFocus")}, &result);
  EXPECT_EQ(result, ScriptValue::ofText("")) << "the method result replaces the property result";
  // An unknown command comes back as result text, not as an exception.
  bridge.invoke(ScriptBridge::kInvokeFunc, platform::kCallMethod, {ScriptValue::ofText("nope")},
                &result);
  EXPECT_EQ(result, ScriptValue::ofText("Error: unknown function"));
  bridge.invoke(ScriptBridge::kInvokeFunc, platform::kCallMethod, {}, &result);
  EXPECT_EQ(result, ScriptValue::ofText("Error: unknown function"))
      << "no argument reads as empty text";
  bridge.invoke(ScriptBridge::kIsOurPulsewright, platform::kCallMethod, {}, &result);
  EXPECT_EQ(result, ScriptValue::ofBool(true));
  // A caller that wants no result may pass null.
  bridge.invoke(ScriptBridge::kCustomFunction, platform::kCallMethod, {}, nullptr);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Pulsewright: Do whatever you like here!"}));
}

TEST_F(ScriptBridgeTest, PropertySetAndUnknownNumbersDoNothing) {
  ScriptValue result = ScriptValue::ofText("untouched");
  // 0 and 5 lie just outside the members 1 to 4, and -1 is what a failed lookup gives.
  for (int member : {0, 5, -1, 1000}) {
    bridge.invoke(member, platform::kCallMethod | platform::kCallPropertyGet, {}, &result);
  }
  bridge.invoke(ScriptBridge::kClose, platform::kCallPropertyPut, {ScriptValue::ofBool(true)},
                &result);
  EXPECT_EQ(result, ScriptValue::ofText("untouched"));
  EXPECT_EQ(closes, 0);
}

TEST_F(ScriptBridgeTest, CloseEndsAnOpenDialogFirst) {
  // The first close is used up by the dialog and the window stays. The second finds none open and
  // reaches the close callback.
  dialogs.open = true;
  bridge.invoke(ScriptBridge::kClose, platform::kCallMethod, {}, nullptr);
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(dialogs.open);
  bridge.invoke(ScriptBridge::kClose, platform::kCallMethod, {}, nullptr);
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace pulsewright::app
