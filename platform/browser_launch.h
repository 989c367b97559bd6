#pragma once
// Starting the user's browser, and the private file that hands it the page: the page's address
// carries its secret, so it never goes on a command line (every local user can read those for as
// long as the browser runs); the browser is given a file that only this user can read instead.

#include <string>

namespace pulsewright::platform {

// True when a graphical session is there to show a browser in.
bool hasDisplay();

// Opens url in the user's browser without waiting for it. Linux: $BROWSER when set, else
// xdg-open, run directly (no shell). Windows: the default browser. False when it could not be
// started.
bool openInBrowser(const std::string& url);

// Opens the page file at path in a window of its own where the system offers one (Windows:
// Microsoft Edge's app mode), else in the user's browser. Only the file's URL goes on a command
// line. False when nothing could be started.
bool openPageFile(const std::string& path);

// The file URL of a full path, every byte outside the unreserved ones percent-encoded.
std::string fileUrl(const std::string& path);

// Writes bytes as a new file at path that only this user can read or write, never through a
// link; a file of that name is replaced. False when it cannot be written.
bool writePrivateFile(const std::string& path, const std::string& bytes);

// Removes the file at path, if any.
void removeFile(const std::string& path);

}  // namespace pulsewright::platform
