#pragma once
// Copies one file in chunks, reporting progress and stopping on request. The copy is written to
// a temporary file beside the destination and renamed over the destination only when it is
// whole, so a stop or a failure never leaves a partial file under the final name and never
// removes a file that was there before.
//
// Threads: any; the progress function runs on the calling thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pulsewright::platform {

inline constexpr std::size_t kDefaultCopyChunk = std::size_t{1} << 20;  // 1 MiB

enum class CopyDecision { proceed, stop };

// Called with the bytes of this file copied so far: once before the first chunk (with 0) and
// after each chunk.
using CopyProgressFunction = std::function<CopyDecision(std::uint64_t bytesCopied)>;

enum class CopyOutcome { copied, stopped, failed };

struct CopyResult {
  CopyOutcome outcome = CopyOutcome::failed;
  std::string error;  // what failed (with the system's text), when outcome is failed
};

// Copies the regular file at source to destination, replacing a file there once the copy is
// complete. The copy gets the source's permission bits. chunkSize 0 means the default.
CopyResult copyFile(const std::string& source, const std::string& destination,
                    const CopyProgressFunction& progress,
                    std::size_t chunkSize = kDefaultCopyChunk);

// A copy is written under ".pulsewright-partial-<process id>-<destination name>.XXXXXX" in the
// destination's folder until it is whole. A run that is killed leaves that file behind (hidden,
// and on a player perhaps where the user cannot see it); the next copy into the folder removes it.
inline constexpr const char* kPartialCopyPrefix = ".pulsewright-partial-";

// The work copies of a tag edit (scan/verified_tag_edit.h): ".pulsewright-tag-<process id>-XXXXXX".
inline constexpr const char* kTagWorkPrefix = ".pulsewright-tag-";

// True for the name of a work file (a partial copy, a tag edit's work copy) whose process no
// longer runs, or a partial copy named the way earlier versions named theirs (".NNN_<name>.mp3.
// XXXXXX" or ".wma"). Never for a name this program does not make, nor for a work file of this
// process or of one that still runs.
bool isStaleWorkFileName(const std::string& name);

// Names of work files of earlier versions that did not name their process
// (".pulsewright-tag-XXXXXX", ".pulsewright-XXXXXX"): taken for leftovers only when nothing has
// written them for kUnnamedWorkFileAge, far longer than any edit writes.
bool isUnnamedWorkFileName(const std::string& name);
inline constexpr int kUnnamedWorkFileAgeSeconds = 3600;

// Removes the stale work files (regular files only) from folder; how many were removed. Called
// by everything that is about to write into a folder or reads it: a copy, a tag edit, a scan.
std::size_t removeStaleWorkFiles(const std::string& folder);

// Whether a file can be made in folder, found by making one: permissions alone do not tell (a
// read-only file system, an administrator's rights). 0 when it can, else the errno of the failure.
// The probe leaves nothing behind even when the program is killed during it: it is an unnamed
// file where the file system has them, else a file named as a partial copy of this process.
int probeFileCreation(const std::string& folder);

// The size of the regular file at path, or nullopt when it cannot be examined or is not a
// regular file.
std::optional<std::uint64_t> regularFileSize(const std::string& path);

}  // namespace pulsewright::platform
