#pragma once
// Windows only: what the system's file dialog (IFileOpenDialog / IFileSaveDialog) is set up with
// for each question the chooser asks.

#include <windows.h>
// After windows.h, which it needs.
#include <shobjidl.h>

#include <optional>
#include <string>

#include "platform/folder_chooser.h"

namespace pulsewright::window {

struct DialogQuestion {
  enum class Kind { folder, file, save } kind = Kind::folder;
  std::string startFolder;  // LastDir, as stored: may name a file, or a folder that has gone
  std::string fileName;     // save: the name offered
};

// The dialog's options for the question (FOS_PICKFOLDERS for a folder).
FILEOPENDIALOGOPTIONS dialogOptions(DialogQuestion::Kind kind);

// The folder the dialog opens in: startFolder when it is a folder, else the nearest folder above
// it that exists ("/" taken as "\"); nothing when there is none.
std::optional<std::string> dialogStartFolder(const std::string& startFolder);

// "*.mp3;*.wma;..." of the audio files the folder scan takes.
std::wstring audioFilePattern();

// Sets dialog up for the question: options, title, start folder, filters and (save) the name.
HRESULT configureDialog(IFileDialog& dialog, const DialogQuestion& question);

// The file system path the dialog's result names, as UTF-8; nothing when it has none.
std::optional<std::string> resultPath(IFileDialog& dialog);

}  // namespace pulsewright::window
