#include "pagehost/page_files.h"
#include "core/audio_formats.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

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
  return std::equal(suffix.begin(), suffix.end(),
                    text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      const auto lower = [](char c) {
                        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                      };
                      return lower(a) == lower(b);
                    });
}

bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::string errorText(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

PageFile resolvePageFile(const std::filesystem::path& pageDir, std::string_view targetPath) {
  PageFile result;
  result.status = PageFileStatus::forbidden;
  if (targetPath.empty() || targetPath.front() != '/') return result;
  const std::optional<std::string> decoded = percentDecode(targetPath);
  if (!decoded) return result;
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) {
    return result;
  }
  std::filesystem::path relative;
  std::size_t start = 1;
  while (start <= decoded->size()) {
    std::size_t end = decoded->find('/', start);
    if (end == std::string::npos) end = decoded->size();
    const std::string_view segment = std::string_view(*decoded).substr(start, end - start);
    if (!segment.empty()) {
      if (segment.front() == '.') return result;  // "..", ".", hidden files
      relative /= std::string(segment);
    }
    start = end + 1;
  }
  if (relative.empty()) relative = "App.html";

  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(pageDir / relative, error);
  if (error) {
    result.status = PageFileStatus::notFound;
    return result;
  }
  if (!isInside(file, pageDir)) return result;  // a link that leads out of the page folder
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
  for (const Type& type : kTypes) {
    if (endsWithNoCase(name, type.extension)) return type.type;
  }
  return "application/octet-stream";
}

bool isAudioFileName(std::string_view name) { return core::audioFormatOf(name) != nullptr; }

bool isPlaylistFileName(std::string_view name) {
  return (name.size() > 5 && endsWithNoCase(name, ".m3u8")) ||
         (name.size() > 4 && endsWithNoCase(name, ".m3u"));
}

FolderListing listFolder(const std::string& folder, std::size_t maxEntries, ListedFiles files) {
  FolderListing listing;
  std::string start = folder;
  if (start.empty()) {
    const char* home = std::getenv("HOME");
    start = home != nullptr && *home != '\0' ? home : "/";
  }
  std::filesystem::path path(start);
  if (!path.is_absolute()) {
    std::error_code error;
    path = std::filesystem::current_path(error) / path;
  }
  path = path.lexically_normal();
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  listing.folder = text;
  if (text != "/") {
    const std::size_t slash = text.rfind('/');
    listing.parent = slash == 0 ? "/" : text.substr(0, slash);
  }

  std::unique_ptr<DIR, DirCloser> dir(opendir(text.c_str()));
  if (!dir) {
    listing.error = errorText(errno);
    return listing;
  }
  const int dirFd = dirfd(dir.get());
  while (dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    bool isFile = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (fstatat(dirFd, entry->d_name, &info, 0) != 0) continue;  // a dangling link
      isFolder = S_ISDIR(info.st_mode);
      isFile = S_ISREG(info.st_mode);
    }
    const bool listedFile =
        isFile && (files == ListedFiles::audio ? isAudioFileName(name) : isPlaylistFileName(name));
    if (!isFolder && !listedFile) continue;
    if (listing.entries.size() >= maxEntries) {
      listing.truncated = true;
      break;
    }
    listing.entries.push_back({std::string(name), isFolder});
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  listing.ok = true;
  return listing;
}

}  // namespace pulsewright::pagehost
