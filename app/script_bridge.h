#pragma once
// The page's external object: four members, looked up by name and called by number. Every call
// arrives on the window thread.

#include <functional>
#include <string>
#include <vector>

#include "core/host.h"
#include "platform/dialogs.h"
#include "platform/script_object.h"

namespace pulsewright::app {

class ScriptBridge : public platform::ScriptObject {
 public:
  enum Member : int {
    kIsOurPulsewright = 1,
    kClose = 2,
    kCustomFunction = 3,
    kInvokeFunc = 4,
  };

  // close ends the main window (the program then shuts down); dialogs shows the demonstration
  // message box and ends an open dialog on CB_Close. dialogs may be null (no page host).
  ScriptBridge(core::Host& host, std::function<void()> close, platform::Dialogs* dialogs);

  bool lookupNames(const std::vector<std::string>& names, std::vector<int>& ids) override;
  void invoke(int member, unsigned kinds, const std::vector<platform::ScriptValue>& arguments,
              platform::ScriptValue* result) override;

  // The command dispatcher behind InvokeFunc.
  std::string runCommand(const std::string& text);

  void setDialogs(platform::Dialogs* dialogs) { dialogs_ = dialogs; }

 private:
  void closeWindow();

  core::Host& host_;
  std::function<void()> close_;
  platform::Dialogs* dialogs_;
};

}  // namespace pulsewright::app
