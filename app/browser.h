#pragma once
#include <string>

namespace pulsewright::app {

// True when a graphical session is there to show a browser in.
bool hasDisplay();

// Opens url in the user's browser without waiting for it (see platform/browser_launch.h). False
// when it could not be started.
bool openInBrowser(const std::string& url);

// The opener page: it sends the browser on to url at once.
std::string openerPage(const std::string& url);

// Opens the page at url in the user's browser without putting the address, and so its secret,
// on any command line (every local user can read those, in ps or /proc/<pid>/cmdline, for as long
// as the browser runs): the browser is given a file, readable by this user only, that sends it
// on to url. Where the system offers the page a window of its own (Edge's app mode on Windows),
// the file opens there. The file is "pulsewright-open-<process id>.html" in folder (a folder of
// this user's own, the runtime folder when there is one). Returns the file's path, empty when the
// file could not be written or the browser not started; the caller removes the file when the
// program ends.
std::string openPageInBrowser(const std::string& url, const std::string& folder);

// Removes from folder the opener files of processes that no longer run.
void removeStalePageOpeners(const std::string& folder);

}  // namespace pulsewright::app
