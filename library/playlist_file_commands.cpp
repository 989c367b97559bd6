/*
 * Writes a track order to an M3U8 playlist file and registers the commands that update playlists,
 * export them and plan device copies. An export checks the target path, collects the entries from
 * the library, builds the text and then writes it, so a refused target is rejected before any
 * lookup or write. Failures leave as exceptions; a normal return from exportPlaylist carries
 * counts and path lists for the page. The commands share the one library passed at installation.
 */
#include "library/playlist_file_commands.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/device_copy.h"
#include "library/m3u8_writer.h"
#include "library/playlists.h"
#include "platform/file_system.h"

namespace pulsewright::library {
namespace {

// Only text is lowered, so suffix must be given in lower case: "Mix.M3U8" matches ".m3u8".
bool endsWithNoCase(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = text[text.size() - suffix.size() + i];
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes above 127 can give.
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(c))) != suffix[i]) return false;
  }
  return true;
}

// The target may only be a playlist file: never the library, an audio file or a work file of the
// program, and an existing playlist file only once the user has been asked (replace).
void checkExportTarget(const std::string& file, bool replace) {
  const std::size_t separator = platform::lastFolderSeparator(file);
  // Only the last path part is tested, so a folder named x.m3u does not make its files acceptable.
  const std::string name = separator == std::string::npos ? file : file.substr(separator + 1);
  if (!endsWithNoCase(name, ".m3u8") && !endsWithNoCase(name, ".m3u")) {
    throw std::invalid_argument("a playlist file's name ends in .m3u8 or .m3u: \"" + file + "\"");
  }
  if (name.rfind(".pulsewright-", 0) == 0) {
    throw std::invalid_argument("that name is kept for the program's work files: \"" + file + "\"");
  }
  const platform::EntryKind existing = platform::entryKind(file);
  if (existing == platform::EntryKind::none) return;
  if (existing == platform::EntryKind::other) {
    throw std::runtime_error(file + " exists and is not a file");
  }
  if (!replace) throw std::runtime_error(std::string(kExportExists) + ": " + file);
}

// A path for the reply, whose list puts line feeds between paths: its own breaks are shown.
std::string visibleLineBreaks(const std::string& path) {
  std::string shown;
  for (const char c : path) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string exportPlaylist(TrackLibrary& library, const std::string& arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const std::string& file = args['f'];
  // The full-path test comes first and turns empty text away, so back() always has a character to
  // read.
  if (!platform::isFullPath(file) || platform::isFolderSeparator(file.back())) {
    throw std::invalid_argument("the playlist file is not a full path: \"" + file + "\"");
  }
  checkExportTarget(file, args['r'] == "1");
  int missing = 0;
  const std::vector<PlaylistEntry> entries = collectPlaylistEntries(library, args['o'], &missing);
  const std::string folder = platform::folderOfPath(file);
  const M3u8Text playlist = buildM3u8(entries, folder);
  if (const std::string error = writeFileAtomically(file, playlist.text); !error.empty()) {
    throw std::runtime_error(error);
  }
  std::string notUtf8;
  for (const auto& path : playlist.notUtf8) {
    // The line feed goes in before each path but the first, so the list has no empty last line.
    if (!notUtf8.empty()) notUtf8 += '\n';
    notUtf8 += core::withoutFieldSeparators(path);
  }
  std::string leftOut;
  for (const auto& path : playlist.leftOut) {
    if (!leftOut.empty()) leftOut += '\n';
    leftOut += core::withoutFieldSeparators(visibleLineBreaks(path));
  }
  core::FieldWriter reply;
  reply.add('k', core::formatD(static_cast<long long>(playlist.written)))
      .add('m', core::formatD(missing))
      .add('u', core::formatD(static_cast<long long>(playlist.notUtf8.size())))
      .add('U', notUtf8);
  // x and X appear only when a path was left out; k, m, u and U are sent in every reply.
  if (!playlist.leftOut.empty()) {
    reply.add('x', core::formatD(static_cast<long long>(playlist.leftOut.size()))).add('X', leftOut);
  }
  return std::move(reply).text();
}

// The handlers keep a reference to library, so it must outlive their use by the host.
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
