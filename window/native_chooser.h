#pragma once
// The desktop's own file dialog (GtkFileChooserNative, so a portal serves it where there is one)
// as the chooser of selPath inside the window.
//
// Threads: choose runs on the window thread. It hands the dialog to the main thread (the toolkit's
// loop) and waits, handling the page's own calls, until the dialog answers or the window thread
// stops. Everything else is main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/folder_chooser.h"
#include "platform/window_thread.h"

namespace pulsewright::window {

class NativeChooser final : public platform::FolderChooser {
 public:
  // parent: the window the dialog is modal for (may be null).
  NativeChooser(platform::WindowThread& window, GtkWindow* parent);
  // Main thread. Destroys a dialog that is still up; a waiting choose then ends when the window
  // thread stops.
  ~NativeChooser() override;
  NativeChooser(const NativeChooser&) = delete;
  NativeChooser& operator=(const NativeChooser&) = delete;

  // Window thread. A folder dialog.
  std::optional<std::string> choose(const std::string& startFolder) override;
  // Window thread. A folder dialog, or for ChoiceKind::file an open dialog filtered to the audio
  // files. The chosen path, or nothing on cancel, when a dialog is already up, or when the
  // program is ending.
  std::optional<std::string> chooseKind(const std::string& startFolder,
                                        platform::ChoiceKind kind) override;

  // Window thread. A save dialog for a playlist file, filtered to playlist files.
  std::optional<std::string> chooseSaveFile(const std::string& startFolder,
                                            const std::string& fileName) override;
  bool hasSaveDialog() const override { return true; }

  // Main thread. The dialog showing now, or null.
  GtkNativeDialog* activeDialog() const;

  struct Shared;   // what the dialog's callbacks share with the chooser
  struct Request;  // one dialog's question and answer

 private:
  platform::WindowThread& window_;
  std::shared_ptr<Shared> shared_;
  bool busy_ = false;  // window thread only: a dialog is up

  std::optional<std::string> ask(std::shared_ptr<Request> request);
};

}  // namespace pulsewright::window
