#pragma once
#include <string>

namespace pulsewright::app {

// True when a graphical session is there to show a browser in.
bool hasDisplay();

// Opens url in the user's browser: $BROWSER when set, else xdg-open. Runs the program directly
// (no shell) and does not wait for it. False when it could not be started.
bool openInBrowser(const std::string& url);

}  // namespace pulsewright::app
