#pragma once
// A new file written beside the path it will replace, under a unique name only this process made
// (never an existing file), then renamed over that path when complete. Used for files that must
// be either whole or absent, such as the decoder's WAV work file. The file is closed when the
// object goes; removing it is the owner's choice (remove()).
//
// The decoder module builds this file into itself, so it needs nothing but the system's library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pulsewright::platform {

class ScratchFile {
 public:
  // Creates "<beside>.<unique suffix>", readable like any file the user makes. Empty (false) on
  // failure, with the reason in error().
  explicit ScratchFile(const std::string& beside);
  // Creates "<text><six unique letters and digits>" (text: a folder, its separator and the start
  // of a name), for files whose names others must know for this program's (kTagWorkPrefix).
  struct NameStart {
    std::string text;
  };
  explicit ScratchFile(const NameStart& start);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  explicit operator bool() const { return handle_ != kClosed; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // The system's error of the last failure.
  const std::error_code& errorCode() const { return code_; }

  // Writes every byte at the file position, which then follows them. False on failure (error()).
  bool append(std::string_view bytes);
  // Writes every byte at offset without moving the file position. False on failure (error()).
  bool writeAt(std::string_view bytes, std::uint64_t offset);
  // Closes the file (the name stays).
  void close();
  // Closes and removes the file.
  void remove();
  // Closes the file and renames it over destination; the previous file at destination goes
  // first (see the body). False on failure (error()); the file then keeps its own name.
  bool replace(const std::string& destination);
  // Closes the file and renames it over destination in one step, so destination is at every
  // moment the old file or the whole new one (Windows: MoveFileExW, REPLACE_EXISTING and
  // WRITE_THROUGH). False on failure (error(), errorCode()); the file then keeps its own name.
  bool replaceAtomically(const std::string& destination);

 private:
  // Records the system's last error, with what was being done.
  void fail(const std::string& what);

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a file descriptor on Linux, a HANDLE on Windows
  std::string path_;
  std::string error_;
  std::error_code code_;
};

// The size of the regular file at path (symbolic links followed), or why it has none:
// "cannot find the file", "not a regular file".
struct RegularFileCheck {
  std::optional<std::uint64_t> bytes;
  std::string problem;
};
RegularFileCheck checkRegularFile(const std::string& path);

}  // namespace pulsewright::platform
