/*
 * Maps request paths to files of the page folder and lists folders of the disk. resolvePageFile
 * decodes the path, refuses suspicious segments, then resolves links and checks that the result
 * still lies in the page folder; the order matters, as each check relies on the step before it.
 * contentTypeFor names the type by the file's ending. listFolder is separate: it takes any folder,
 * filters its files by name as audio or playlists, and reports failure in the listing.
 */
#include "pagehost/page_files.h"
#include "core/audio_formats.h"

#include <algorithm>
#include <system_error>

#include "platform/paths.h"
#include "platform/utf8_path.h"

namespace pulsewright::pagehost {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  // The size check above keeps the start of this comparison from falling before the beginning of
  // text.
  return std::equal(suffix.begin(), suffix.end(),
                    text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      const auto lower = [](char c) {
                        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                      };
                      return lower(a) == lower(b);
                    });
}

// Compares whole path components, so "/srv/page2/a" is not inside "/srv/page" although the text
// begins alike. The folder itself does not count as inside: file must have a component left over.
bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

// Folders (links to folders too) and regular files; a dangling link or an entry that cannot be
// looked at is neither.
void kindOf(const std::filesystem::directory_entry& entry, bool& isFolder, bool& isFile) {
  // With an error code these queries return false instead of throwing, so one unreadable entry
  // does not end a listing.
  std::error_code error;
  isFolder = entry.is_directory(error);
  isFile = !isFolder && entry.is_regular_file(error);
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" at the end is refused, while "%41" gives 4 * 16 + 1 = 65,
    // "A". A "+" stays a plus sign.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// pageDir must be canonical already: the resolved file is compared with it component by component,
// and a link within pageDir would make every file look outside.
PageFile resolvePageFile(const std::filesystem::path& pageDir, std::string_view targetPath) {
  PageFile result;
  result.status = PageFileStatus::forbidden;
  if (targetPath.empty() || targetPath.front() != '/') return result;
  // Decoding comes before splitting, so that "%2e%2e" is seen as ".." and "%2F" as a separator by
  // the checks below. It is done once; "%252e" stays the literal text "%2e".
  const std::optional<std::string> decoded = percentDecode(targetPath);
  if (!decoded) return result;
  // A zero byte would end the path early in system calls, and a backslash is a separator on
  // Windows that the split below does not see.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) {
    return result;
  }
  std::filesystem::path relative;
  std::size_t start = 1;
  while (start <= decoded->size()) {
    std::size_t end = decoded->find('/', start);
    if (end == std::string::npos) end = decoded->size();
    const std::string_view segment = std::string_view(*decoded).substr(start, end - start);
    // Empty segments are dropped, so "/css//main.css" means css/main.css, and "/" leaves relative
    // empty for the start page.
    if (!segment.empty()) {
      if (segment.front() == '.') return result;  // "..", ".", hidden files
      relative /= std::string(segment);
    }
    start = end + 1;
  }
  if (relative.empty()) relative = "App.html";

  std::error_code error;
  // canonical follows links and fails for a path that does not exist, hence notFound on error.
  const std::filesystem::path file = std::filesystem::canonical(pageDir / relative, error);
  if (error) {
    result.status = PageFileStatus::notFound;
    return result;
  }
  if (!isInside(file, pageDir)) return result;  // a link that leads out of the page folder
  // A folder is answered as notFound, never with a listing.
  if (!std::filesystem::is_regular_file(file, error)) {
    result.status = PageFileStatus::notFound;
    return result;
  }
  result.status = PageFileStatus::found;
  result.file = file;
  return result;
}

std::string_view contentTypeFor(const std::filesystem::path& file) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string name = file.filename().string();
  // The leading dot and the match at the end keep the entries apart, so "data.json" does not match
  // ".js" whatever the order of the table.
  for (const Type& type : kTypes) {
    if (endsWithNoCase(name, type.extension)) return type.type;
  }
  return "application/octet-stream";
}

bool isAudioFileName(std::string_view name) { return core::audioFormatOf(name) != nullptr; }

bool isPlaylistFileName(std::string_view name) {
  // The size checks refuse a name that is nothing but the extension.
  return (name.size() > 5 && endsWithNoCase(name, ".m3u8")) ||
         (name.size() > 4 && endsWithNoCase(name, ".m3u"));
}

FolderListing listFolder(const std::string& folder, std::size_t maxEntries, ListedFiles files) {
  FolderListing listing;
  std::filesystem::path path =
      platform::utf8Path(folder.empty() ? platform::userHomeDir() : folder);
  if (!path.is_absolute()) {
    std::error_code error;
    path = std::filesystem::current_path(error) / path;
  }
  // Works on the text alone: "/a/link/.." becomes "/a/" even when link leads elsewhere, and the
  // step below takes off the separator.
  path = path.lexically_normal();
  // "/a/b/" names the folder "/a/b"; a root ("/", "C:\") keeps its separator.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  listing.folder = platform::utf8Text(path);
  // At a root parent stays empty, as there is nothing above it.
  if (path != path.root_path()) listing.parent = platform::utf8Text(path.parent_path());

  std::error_code error;
  std::filesystem::directory_iterator entries(path, error);
  if (error) {
    listing.error = error.message();
    return listing;
  }
  // Stepped with an error code: a folder that fails half way is listed as far as it was read.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::directory_entry& entry = *entries;
    const std::string name = platform::utf8Text(entry.path().filename());
    bool isFolder = false;
    bool isFile = false;
    kindOf(entry, isFolder, isFile);
    const bool listedFile =
        isFile && (files == ListedFiles::audio ? isAudioFileName(name) : isPlaylistFileName(name));
    if (!isFolder && !listedFile) continue;
    // Checked only once a further entry qualifies, so a folder with exactly maxEntries of them is
    // not marked truncated. The entries kept are the first in directory order, which is
    // unspecified; sorting comes afterwards.
    if (listing.entries.size() >= maxEntries) {
      listing.truncated = true;
      break;
    }
    listing.entries.push_back({name, isFolder});
  }
  // Names are ordered by their bytes, folders and files mixed, so "Zoo" comes before "apple".
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  listing.ok = true;
  return listing;
}

}  // namespace pulsewright::pagehost
