#pragma once
// Where the program finds its files: the per-user data and config folders (XDG) and the install
// folders found from the executable's own location.

#include <string>

namespace pulsewright::platform {

// $XDG_DATA_HOME/pulsewright, else ~/.local/share/pulsewright.
std::string defaultDataDir();
// $XDG_CONFIG_HOME/pulsewright, else ~/.config/pulsewright.
std::string defaultConfigDir();
// $XDG_RUNTIME_DIR when set, else empty.
std::string runtimeDir();
// Where the single-instance lock of the data folder dataDir and its records live: a folder that
// only this user may reach. $XDG_RUNTIME_DIR when set, else dataDir/instance (see InstanceLock).
std::string instanceDir(const std::string& dataDir);
// The folder that holds the running executable, without a trailing separator.
std::string executableDir();
// The folder to give a C library that opens files by narrow names (the system's code page on
// Windows) to find a data folder the program ships beside its executable: empty on Linux, where
// such data comes from the system and the library finds it itself; on Windows the executable's
// folder, in the ANSI code page, or by its short name when its name does not fit that code page.
// Empty when neither can name it.
std::string narrowExecutableDir();
// Creates the folder and its parents; true when it exists afterwards.
bool ensureDir(const std::string& dir);
// The current working folder, or empty text.
std::string currentDir();
// The user's home folder, where a folder chooser starts: $HOME on Linux ("/" without it), the
// profile folder on Windows.
std::string userHomeDir();

}  // namespace pulsewright::platform
