#include "app/window_commands.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "core/field_record.h"
#include "core/registry_text.h"
#include "platform/paths.h"

namespace pulsewright::app {

namespace {

bool isFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

// A stored path's folder: the path when it is one, the folder holding it when it is a file.
std::string folderOf(const std::string& path) {
  std::error_code error;
  if (!path.empty() && std::filesystem::is_regular_file(path, error)) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : path.substr(0, std::max<std::size_t>(slash, 1));
  }
  return path;
}

// Where a chooser opens: the first candidate given, or the nearest folder above it that is still
// there (a folder removed since), else the home folder; never the folder the program was started
// in, which says nothing about the music.
std::string startFolder(std::initializer_list<std::string> candidates) {
  for (const std::string& candidate : candidates) {
    if (candidate.empty() || !std::filesystem::path(candidate).is_absolute()) continue;
    std::filesystem::path folder(folderOf(candidate));
    while (!isFolder(folder.string()) && folder.has_parent_path() && folder != folder.parent_path())
      folder = folder.parent_path();
    if (isFolder(folder.string()) && folder != folder.root_path()) return folder.string();
  }
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? home : "/";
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
