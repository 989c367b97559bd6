#include "app/window_commands.h"

#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "core/field_record.h"
#include "core/registry_text.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"

namespace pulsewright::app {

namespace {

bool isFolder(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

// A stored path's folder: the path when it is one, the folder holding it when it is a file.
std::filesystem::path folderOf(const std::filesystem::path& path) {
  std::error_code error;
  if (!path.empty() && std::filesystem::is_regular_file(path, error)) return path.parent_path();
  return path;
}

// Where a chooser opens: the first candidate given, or the nearest folder above it that is still
// there (a folder removed since), else the home folder; never the folder the program was started
// in, which says nothing about the music. Paths are UTF-8 text, taken and given in the system's
// own form.
std::string startFolder(std::initializer_list<std::string> candidates) {
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    std::filesystem::path folder = folderOf(platform::utf8Path(candidate));
    if (!folder.is_absolute()) continue;
    while (!isFolder(folder) && folder.has_parent_path() && folder != folder.parent_path())
      folder = folder.parent_path();
    if (isFolder(folder) && folder != folder.root_path()) return platform::utf8Text(folder);
  }
  return platform::userHomeDir();
}

}  // namespace

std::string selectPath(core::Host& host, platform::FolderChooser* chooser,
                       const std::string& arguments) {
  core::RegistryText lastDir(host.settings(), core::kLastDirSetting);
  const std::string start = startFolder({lastDir.value(), core::parseFieldRecord(arguments)['m']});
  if (chooser == nullptr) return {};
  const platform::ChoiceKind kind = core::parseFieldRecord(arguments)['k'] == "file"
                                        ? platform::ChoiceKind::file
                                        : platform::ChoiceKind::folder;
  std::optional<std::string> choice = chooser->chooseKind(start, kind);
  if (!choice) return {};
  lastDir = *choice;
  return *choice;
}

std::string selectSavePath(core::Host& host, platform::FolderChooser* chooser,
                           const std::string& arguments) {
  if (chooser == nullptr || !chooser->hasSaveDialog())
    return "Error: this window has no save dialog";
  const core::FieldRecord fields = core::parseFieldRecord(arguments);
  core::RegistryText lastDir(host.settings(), core::kLastDirSetting);
  const std::string name = fields['n'].empty() ? std::string("Playlist.m3u8") : fields['n'];
  return chooser->chooseSaveFile(startFolder({fields['s'], lastDir.value()}), name)
      .value_or(std::string());
}

void install(core::Host& host, const WindowCommandSources& sources) {
  host.registerCommand("setFocus", [&host](const std::string&) {
    host.giveFocus();
    return std::string();
  });
  host.registerCommand("selPath", [&host, chooser = sources.chooser](const std::string& arguments) {
    return selectPath(host, chooser(), arguments);
  });
  host.registerCommand("savePath",
                       [&host, chooser = sources.chooser](const std::string& arguments) {
                         return selectSavePath(host, chooser(), arguments);
                       });
  host.registerCommand("startupNotice",
                       [notice = sources.startupNotice](const std::string&) { return notice(); });
}

}  // namespace pulsewright::app
