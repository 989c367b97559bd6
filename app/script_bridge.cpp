/*
 * Carries out what the page asks of its external object. lookupNames turns names into numbers
 * through one table, and invoke switches on those numbers; command text goes on to
 * core::runCommand with the host, and the reply comes back as the call's result. Closing and the
 * message box go through dialogs_, which setDialogs can replace later and which may be null.
 */
#include "app/script_bridge.h"

#include <array>
#include <string_view>

#include "core/commands.h"

namespace pulsewright::app {
namespace {

struct MemberName {
  std::string_view name;
  int number;
};
// invoke switches on these same numbers, so a new member needs an entry here, a case there and a
// place inside its range check.
constexpr std::array<MemberName, 4> kMembers{{
    {"CB_IsOurPulsewright", ScriptBridge::kIsOurPulsewright},
    {"CB_Close", ScriptBridge::kClose},
    {"CB_CustomFunction", ScriptBridge::kCustomFunction},
    {"InvokeFunc", ScriptBridge::kInvokeFunc},
}};

}  // namespace

ScriptBridge::ScriptBridge(core::Host& host, std::function<void()> close,
                           platform::Dialogs* dialogs)
    : host_(host),
      close_(std::move(close)),
      dialogs_(dialogs) {}

bool ScriptBridge::lookupNames(const std::vector<std::string>& names, std::vector<int>& ids) {
  // Unknown names keep -1: {"CB_Close", "x"} gives {2, -1} and false. An empty list gives true.
  ids.assign(names.size(), -1);
  bool allKnown = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const auto& member : kMembers) {
      if (member.name == names[i]) ids[i] = member.number;
    }
    allKnown = allKnown && ids[i] != -1;
  }
  return allKnown;
}

void ScriptBridge::invoke(int member, unsigned kinds,
                          const std::vector<platform::ScriptValue>& arguments,
                          platform::ScriptValue* result) {
  // This also drops the -1 that lookupNames gives an unknown name, leaving result untouched.
  if (member < kIsOurPulsewright || member > kInvokeFunc) return;
  // Reading any member as a property answers true. With both kinds set, the method part below
  // still runs and may overwrite this.
  if ((kinds & platform::kCallPropertyGet) != 0 && result != nullptr) {
    *result = platform::ScriptValue::ofBool(true);
  }
  if ((kinds & platform::kCallMethod) == 0) return;
  switch (member) {
    case kIsOurPulsewright:
      if (result != nullptr) *result = platform::ScriptValue::ofBool(true);
      break;
    case kClose: closeWindow(); break;
    case kCustomFunction:
      if (dialogs_ != nullptr) dialogs_->messageBox("Do whatever you like here!", "Pulsewright");
      break;
    case kInvokeFunc: {
      // A missing or non-text argument reads as empty text, which is an unknown command.
      const std::string command =
          !arguments.empty() && arguments.front().type == platform::ScriptValue::Type::text
              ? arguments.front().text
              : std::string();
      std::string reply = runCommand(command);
      if (result != nullptr) *result = platform::ScriptValue::ofText(std::move(reply));
      break;
    }
    default: break;
  }
}

std::string ScriptBridge::runCommand(const std::string& text) {
  return core::runCommand(host_, text);
}

void ScriptBridge::closeWindow() {
  // With a dialog open over the page, closing the active window means ending that dialog.
  if (dialogs_ != nullptr && dialogs_->endActiveDialog()) return;
  if (close_) close_();
}

}  // namespace pulsewright::app
