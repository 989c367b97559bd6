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
};

}  // namespace pulsewright::platform
