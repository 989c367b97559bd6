#include "library/playlist_file_commands.h"

#include <stdexcept>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/device_copy.h"
#include "library/m3u8_writer.h"
#include "library/playlists.h"
#include "platform/file_system.h"

namespace pulsewright::library {

std::string exportPlaylist(TrackLibrary& library, const std::string& arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const std::string& file = args['f'];
  if (!platform::isFullPath(file) || platform::isFolderSeparator(file.back())) {
    throw std::invalid_argument("the playlist file is not a full path: \"" + file + "\"");
  }
  int missing = 0;
  const std::vector<PlaylistEntry> entries = collectPlaylistEntries(library, args['o'], &missing);
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == 0 ? "/" : file.substr(0, slash);
  const M3u8Text playlist = buildM3u8(entries, folder);
  if (const std::string error = writeFileAtomically(file, playlist.text); !error.empty()) {
    throw std::runtime_error(error);
  }
  std::string notUtf8;
  for (const auto& path : playlist.notUtf8) {
    if (!notUtf8.empty()) notUtf8 += '\n';
    notUtf8 += core::withoutFieldSeparators(path);
  }
  core::FieldWriter reply;
  reply.add('k', core::formatD(static_cast<long long>(entries.size())))
      .add('m', core::formatD(missing))
      .add('u', core::formatD(static_cast<long long>(playlist.notUtf8.size())))
      .add('U', notUtf8);
  return std::move(reply).text();
}

void installPlaylistFileCommands(core::Host& host, TrackLibrary& library) {
  host.registerCommand("updatePlaylist", [&library](const std::string& arguments) {
    updatePlaylist(library, arguments);
    return std::string();
  });
  host.registerCommand("exportPlaylist", [&library](const std::string& arguments) {
    return exportPlaylist(library, arguments);
  });
  host.registerCommand("planDeviceCopy", [&library](const std::string& arguments) {
    return planRecord(planDeviceCopy(library, arguments));
  });
}

}  // namespace pulsewright::library
