#pragma once
// Modal dialogs that the host shows over its page: a message box and the ending of whichever
// modal dialog is open (what closing the active window means while a dialog is up).

#include <string>

namespace pulsewright::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Window thread only. Shows text with the title and an error icon and one OK button; returns
  // when it is closed.
  virtual void messageBox(const std::string& text, const std::string& title) = 0;
  // Window thread only. When a modal dialog of the host (message box, folder chooser) is open,
  // ends it with OK and returns true; false when none is open.
  virtual bool endActiveDialog() = 0;
};

}  // namespace pulsewright::platform
