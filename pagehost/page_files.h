#pragma once
// What the page host reads from the disk: the page's own files, served only from inside the page
// folder, and the folder listings that the page's folder chooser browses with.
//
// Thread-safe: no shared state.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pulsewright::pagehost {

// Decodes %XX escapes of a URL path. Nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

enum class PageFileStatus { found, forbidden, notFound };

struct PageFile {
  PageFileStatus status = PageFileStatus::notFound;
  std::filesystem::path file;  // when found: the canonical path of a regular file
};

// Maps the path part of a request target (percent-encoded, query removed) to a file of the page
// folder. pageDir must be canonical. "/" stands for "/App.html". Forbidden: a path that does not
// start with "/", a malformed escape, a NUL or "\", a segment "..", a segment starting with ".",
// and anything that resolves (through links too) to a place outside pageDir. Not found: no such
// regular file.
PageFile resolvePageFile(const std::filesystem::path& pageDir, std::string_view targetPath);

// The Content-Type to serve a page file with, from its extension.
std::string_view contentTypeFor(const std::filesystem::path& file);

// True when the name is an audio file of the chooser's filter: a name longer than its extension
// that ends in the extension of a format the program reads (core/audio_formats.h), in any case.
bool isAudioFileName(std::string_view name);
// True when the name is a playlist file: ending in ".m3u8" or ".m3u", in any case.
bool isPlaylistFileName(std::string_view name);

// Which files a listing shows beside the folders.
enum class ListedFiles { audio, playlists };

struct FolderEntry {
  std::string name;  // bytes as the file system gives them
  bool isFolder = false;
};

struct FolderListing {
  bool ok = false;
  std::string error;                 // the system's text, when !ok
  std::string folder;                // the absolute, lexically normal folder that was listed
  std::string parent;                // its parent; empty for "/"
  std::vector<FolderEntry> entries;  // folders (links to folders too) and audio files, by name
  bool truncated = false;            // more than maxEntries qualified
};

// Lists folder (absolute, or relative to the current folder; empty: the home folder) for the
// chooser: its folders and the audio files of the filter, sorted by name, at most maxEntries.
FolderListing listFolder(const std::string& folder, std::size_t maxEntries = 50000,
                         ListedFiles files = ListedFiles::audio);

}  // namespace pulsewright::pagehost
