#pragma once
// The chooser that selPath opens: modal for its caller (window thread only).

#include <optional>
#include <string>

namespace pulsewright::platform {

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // Shows folders and the audio files of the filter, starting in startFolder. Returns the folder
  // shown or the item selected in it, or nothing when the user cancels.
  virtual std::optional<std::string> choose(const std::string& startFolder) = 0;
};

}  // namespace pulsewright::platform
