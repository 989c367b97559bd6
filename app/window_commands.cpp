/*
 * Registers the main window's commands on the host, each as a handler that takes the argument text
 * and returns the reply. The handlers keep a reference to the host and copies of the source
 * functions, so the host must outlive them but the sources struct need not.
 */
#include "app/window_commands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/field_record.h"
#include "core/registry_text.h"
#include "platform/paths.h"

namespace pulsewright::app {

std::string selectPath(core::Host& host, platform::FolderChooser* chooser,
                       const std::string& arguments) {
  core::RegistryText lastDir(host.settings(), core::kLastDirSetting);
  std::string start = lastDir.value();
  if (start.empty()) start = platform::currentDir();
  std::error_code error;
  if (std::filesystem::is_regular_file(start, error)) {
    const std::size_t slash = start.rfind('/');
    start = slash == std::string::npos ? std::string(".")
                                       : start.substr(0, std::max<std::size_t>(slash, 1));
  }
  if (chooser == nullptr) return {};
  // "|kfile" gives a file; empty text or another k value gives a folder.
  const platform::ChoiceKind kind = core::parseFieldRecord(arguments)['k'] == "file"
                                        ? platform::ChoiceKind::file
                                        : platform::ChoiceKind::folder;
  std::optional<std::string> choice = chooser->chooseKind(start, kind);
  // A cancelled choice returns before the assignment, so LastDir keeps its old value.
  if (!choice) return {};
  lastDir = *choice;
  return *choice;
}

void install(core::Host& host, const WindowCommandSources& sources) {
  host.registerCommand("setFocus", [&host](const std::string&) {
    host.giveFocus();
    return std::string();
  });
  // The chooser is asked for at each call, so one set or replaced after install is still used;
  // null makes selPath reply with empty text.
  host.registerCommand("selPath", [&host, chooser = sources.chooser](const std::string& arguments) {
    return selectPath(host, chooser(), arguments);
  });
  host.registerCommand("startupNotice",
                       [notice = sources.startupNotice](const std::string&) { return notice(); });
}

}  // namespace pulsewright::app
