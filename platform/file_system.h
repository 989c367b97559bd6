#pragma once
// File system calls whose form differs by system. Paths are UTF-8 ("/" on Linux, "\" or "/" on
// Windows).

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace pulsewright::platform {

// A path from the root of a file system: "/..." on Linux; "X:\...", "X:/..." or "\\server\share..."
// on Windows.
bool isFullPath(std::string_view path);
// "/" on Linux; "\" or "/" on Windows.
bool isFolderSeparator(char c);
// The separator this system's paths are written with: '/' on Linux, '\\' on Windows.
char folderSeparator();
// Where the last separator of path is, or npos.
std::size_t lastFolderSeparator(std::string_view path);
// Empty when path is an existing folder; else why not ("<path>: <system's reason>" or
// "<path> is not a folder").
std::string folderProblem(const std::string& path);

// What is at path, a symbolic link (or reparse point) not followed.
enum class EntryKind { none, file, link, other };
EntryKind entryKind(const std::string& path);

// Replaces the file at path with text: written to a temporary file in the same folder, flushed to
// the disk and renamed over path, so the file is either the old one or the whole new one. The new
// file is readable like any file the user makes. Empty text on success, else what failed.
std::string replaceFileContents(const std::string& path, std::string_view text);

// Free bytes for an unprivileged writer on the file system that holds start, or its nearest
// existing parent (the folder may not exist yet).
std::optional<std::uint64_t> freeBytes(const std::string& start);

// std::fopen on a UTF-8 name (on Windows through the wide _wfopen, so names outside the ANSI code
// page open too).
std::FILE* openFile(const std::string& path, const char* mode);

// What the system says of an open file (fstat).
struct OpenFileFacts {
  bool regular = false;  // a regular file, not a folder, device or pipe
  std::uint64_t size = 0;
  std::time_t modified = 0;
};
// False when the system cannot tell.
bool describeOpenFile(std::FILE* file, OpenFileFacts& facts);

}  // namespace pulsewright::platform
