/*
 * Converts between track lists and the text of M3U8 playlist files. Track ids are looked up in the
 * library to give entries, and the entries become text with paths relative to the playlist's
 * folder where possible. Reading goes the other way and yields absolute paths. Entries that cannot
 * be written, or whose bytes are not UTF-8, are reported in the result instead of failing the
 * whole list.
 */
#include "library/m3u8_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/device_names.h"
#include "platform/file_system.h"

namespace pulsewright::library {
namespace {

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string fileStem(std::string_view path) {
  std::string_view name = path.substr(platform::lastFolderSeparator(path) == std::string_view::npos
                                          ? 0
                                          : platform::lastFolderSeparator(path) + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// Falls back from both tags to either one, then to the file name: "/m/Run.mp3" without tags shows
// as "Run". Tags are joined before the line breaks are replaced, so one pass covers both.
std::string displayName(const PlaylistEntry& entry) {
  if (entry.artist.empty() && entry.title.empty()) return oneLine(fileStem(entry.path));
  if (entry.artist.empty()) return oneLine(entry.title);
  if (entry.title.empty()) return oneLine(entry.artist);
  return oneLine(entry.artist + " - " + entry.title);
}

}  // namespace

std::string playlistEntryPath(std::string_view path, std::string_view folder) {
  std::string base(folder);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The closing slash makes the match end at a folder boundary: "/music" must not claim
  // "/music2/a.mp3".
  if (base != "/") base += '/';
  if (path.size() > base.size() && path.substr(0, base.size()) == base) {
    return std::string(path.substr(base.size()));
  }
  return std::string(path);
}

M3u8Text buildM3u8(const std::vector<PlaylistEntry>& entries, std::string_view folder) {
  M3u8Text result;
  result.text = "#EXTM3U\n";
  for (const PlaylistEntry& entry : entries) {
    std::string line = playlistEntryPath(entry.path, folder);
    // A line break would split the entry in two: no line can hold such a name.
    if (line.find_first_of("\r\n") != std::string::npos) {
      // Skipped before anything is appended, so no #EXTINF line is left without its path.
      result.leftOut.push_back(entry.path);
      continue;
    }
    // A line starting with "#" is a comment to every player.
    if (line.front() == '#') line.insert(0, "./");
    const std::int64_t seconds = entry.seconds > 0 ? entry.seconds : -1;
    result.text += "#EXTINF:" + core::formatD(seconds) + "," + displayName(entry) + "\n";
    result.text += line + "\n";
    ++result.written;
    // Such an entry has already been written and counted; this only reports it. The test covers
    // the full path, folders included.
    if (!isValidUtf8(entry.path)) result.notUtf8.push_back(entry.path);
  }
  return result;
}

std::vector<PlaylistEntry> collectPlaylistEntries(TrackLibrary& library, std::string_view order,
                                                  int* missing) {
  std::vector<PlaylistEntry> entries;
  core::TextSplitter splitter{std::string(order), ","};
  std::string piece;
  while (splitter.nextToken(piece)) {
    LibraryQuery row =
        library.query("SELECT LastPath, PlayLen, Artist, Title FROM tracks WHERE id = ?1",
                      {std::int64_t{core::readWhole(piece)}});
    // A row with an empty path counts as missing too. The counter is only added to, so the caller
    // must set its starting value.
    if (row.atEnd() || row.textOrEmpty(0).empty()) {
      if (missing != nullptr) ++*missing;
      continue;
    }
    // Adding 0.5 before the cast rounds to the nearest second: 215.6 becomes 216. A length of 0.3
    // becomes 0, which buildM3u8 writes as -1.
    entries.push_back(PlaylistEntry{
        row.textOrEmpty(0), static_cast<std::int64_t>(core::readDecimal(row.textOrEmpty(1)) + 0.5),
        row.textOrEmpty(2), row.textOrEmpty(3)});
  }
  return entries;
}

std::string writeFileAtomically(const std::string& path, std::string_view text) {
  return platform::replaceFileContents(path, text);
}

std::vector<std::string> readM3u8Paths(std::string_view text, std::string_view folder) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // Dropped only after the comment test above, so "./#1 Hit.mp3" comes back as "#1 Hit.mp3" and
    // is not passed over.
    if (line.rfind("./", 0) == 0) line.erase(0, 2);
    paths.push_back(line.front() == '/' ? line : std::string(folder) + "/" + line);
  }
  return paths;
}

}  // namespace pulsewright::library
