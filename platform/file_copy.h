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
                    const CopyProgressFunction& progress, std::size_t chunkSize = kDefaultCopyChunk);

// The size of the regular file at path, or nullopt when it cannot be examined or is not a
// regular file.
std::optional<std::uint64_t> regularFileSize(const std::string& path);

}  // namespace pulsewright::platform
