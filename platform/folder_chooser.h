#pragma once
// The chooser that selPath opens: modal for its caller (window thread only).

#include <optional>
#include <string>

namespace pulsewright::platform {

// What the caller means to choose. A chooser that shows folders and files together (the page's)
// treats both alike; the desktop's own dialogs choose one kind at a time.
enum class ChoiceKind { folder, file };

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // Shows folders and the audio files of the filter, starting in startFolder. Returns the folder
  // shown or the item selected in it, or nothing when the user cancels.
  virtual std::optional<std::string> choose(const std::string& startFolder) = 0;
  // The same, for a caller that says which kind it wants.
  virtual std::optional<std::string> chooseKind(const std::string& startFolder, ChoiceKind kind) {
    (void)kind;
    return choose(startFolder);
  }
  // A save dialog for a playlist file: starts in startFolder with fileName in its name box and
  // shows the playlist files (.m3u8, .m3u). The full path of the file to write, or nothing on
  // cancel or where the chooser has no such dialog. It does not ask before replacing a file:
  // the caller's writer refuses an existing file, and the page then asks.
  virtual std::optional<std::string> chooseSaveFile(const std::string& startFolder,
                                                    const std::string& fileName) {
    (void)startFolder;
    (void)fileName;
    return std::nullopt;
  }
  // Whether chooseSaveFile shows a dialog at all.
  virtual bool hasSaveDialog() const { return false; }
};

}  // namespace pulsewright::platform
