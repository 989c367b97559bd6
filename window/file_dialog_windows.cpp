/*
 * Sets up the system's file dialog before it is shown and reads the chosen path after it.
 * configureDialog merges the question's options into the dialog's own, then adds the title, the
 * start folder and, for a file or save question, the filters. resultPath is for use once the
 * dialog has been shown and accepted. Paths are UTF-8 outside and UTF-16 towards the system, so
 * each crossing goes through widen or narrow.
 */
#include "window/file_dialog.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/audio_formats.h"
#include "platform/utf16.h"

namespace pulsewright::window {
namespace {

template <typename Interface>
struct Release {
  void operator()(Interface* object) const noexcept { object->Release(); }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, Release<Interface>>;

struct TaskMemory {
  void operator()(wchar_t* text) const noexcept { CoTaskMemFree(text); }
};

constexpr FILEOPENDIALOGOPTIONS kEveryDialog =
    FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR | FOS_DONTADDTORECENT;

}  // namespace

FILEOPENDIALOGOPTIONS dialogOptions(DialogQuestion::Kind kind) {
  switch (kind) {
    case DialogQuestion::Kind::folder: return kEveryDialog | FOS_PICKFOLDERS;
    case DialogQuestion::Kind::file: return kEveryDialog | FOS_FILEMUSTEXIST;
    // The page asks before an existing file is replaced, as it does in the browser.
    case DialogQuestion::Kind::save: return kEveryDialog | FOS_NOREADONLYRETURN;
  }
  return kEveryDialog;
}

// Climbs from the stored path until a folder exists: with "C:/Music/Old/a.mp3" and Old gone, it
// tries the file, then "C:\Music\Old", and returns "C:\Music".
std::optional<std::string> dialogStartFolder(const std::string& startFolder) {
  if (startFolder.empty()) return std::nullopt;
  std::wstring wide = platform::widen(startFolder);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  std::filesystem::path folder(wide);
  // A relative path, or one like "C:Music", would depend on the process's current directory.
  if (!folder.is_absolute()) return std::nullopt;
  for (;;) {
    std::error_code error;
    // The error_code overload doesn't throw; a path that cannot be examined counts as no folder,
    // and the climb goes on.
    if (std::filesystem::is_directory(folder, error)) break;
    // A root is its own parent_path, so without this exit a missing drive would loop forever.
    if (!folder.has_relative_path()) return std::nullopt;  // not even the root is there
    folder = folder.parent_path();
  }
  std::wstring text = folder.native();
  // "C:\Music\" -> "C:\Music"; a root keeps its "\".
  if (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return platform::narrow(text);
}

std::wstring audioFilePattern() {
  std::wstring pattern;
  for (const core::AudioFormat& format : core::audioFormats()) {
    if (!pattern.empty()) pattern += L';';
    pattern += L"*" + platform::widen(format.extension);
  }
  return pattern;
}

HRESULT configureDialog(IFileDialog& dialog, const DialogQuestion& question) {
  FILEOPENDIALOGOPTIONS options = 0;
  // SetOptions replaces the whole set, so the present options are read first.
  HRESULT result = dialog.GetOptions(&options);
  if (FAILED(result)) return result;
  // The system's own options stay; those of the question are added, and the replace prompt of
  // a save dialog is dropped.
  options = (options & ~FOS_OVERWRITEPROMPT) | dialogOptions(question.kind);
  if (FAILED(result = dialog.SetOptions(options))) return result;

  const wchar_t* title = question.kind == DialogQuestion::Kind::folder ? L"Choose a folder"
                         : question.kind == DialogQuestion::Kind::file ? L"Choose a file"
                                                                       : L"Export the playlist";
  dialog.SetTitle(title);
  if (const auto start = dialogStartFolder(question.startFolder)) {
    IShellItem* raw = nullptr;
    // The start folder is optional: if this fails, the dialog still opens, in a folder of its own
    // choosing.
    if (SUCCEEDED(SHCreateItemFromParsingName(platform::widen(*start).c_str(), nullptr,
                                              IID_PPV_ARGS(&raw)))) {
      const ComPtr<IShellItem> folder(raw);
      dialog.SetFolder(folder.get());
    }
  }
  if (question.kind == DialogQuestion::Kind::file) {
    // Named because the filter array holds only a pointer into its text, which must last through
    // SetFileTypes.
    const std::wstring audio = audioFilePattern();
    const COMDLG_FILTERSPEC filters[] = {{L"Audio files", audio.c_str()}, {L"All files", L"*.*"}};
    if (FAILED(result = dialog.SetFileTypes(2, filters))) return result;
  } else if (question.kind == DialogQuestion::Kind::save) {
    const COMDLG_FILTERSPEC filters[] = {{L"Playlists (*.m3u8, *.m3u)", L"*.m3u8;*.m3u"}};
    if (FAILED(result = dialog.SetFileTypes(1, filters))) return result;
    // A name typed without an extension gets this one: "mix" comes back as "mix.m3u8".
    dialog.SetDefaultExtension(L"m3u8");
    if (FAILED(result = dialog.SetFileName(platform::widen(question.fileName).c_str())))
      return result;
  }
  return S_OK;
}

std::optional<std::string> resultPath(IFileDialog& dialog) {
  IShellItem* raw = nullptr;
  if (FAILED(dialog.GetResult(&raw)) || raw == nullptr) return std::nullopt;
  const ComPtr<IShellItem> item(raw);
  wchar_t* name = nullptr;
  // Fails for an item with no file system path, which then counts as no choice.
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr)
    return std::nullopt;
  // The shell allocates the name and the caller must free it, here after narrow has read it.
  const std::unique_ptr<wchar_t, TaskMemory> owned(name);
  return platform::narrow(owned.get());
}

}  // namespace pulsewright::window
