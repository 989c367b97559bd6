// Windows: selPath's choosers are the system's file dialogs. Each dialog runs on a thread of its
// own (a single-threaded COM apartment): a dialog's modal loop would otherwise hand the window
// thread's queued messages to its window while the caller still waits for its answer. The window
// thread meanwhile handles the page's calls, and only those, as it does while the page answers.

#include <windows.h>
// After windows.h, which it needs.
#include <shobjidl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "window/desktop_chooser.h"
#include "window/file_dialog.h"

namespace pulsewright::window {
namespace {

struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  std::optional<std::string> choice;
  DWORD dialogThread = 0;
};

// On the dialog's own thread: shows the dialog and returns what was chosen.
std::optional<std::string> showDialog(const DialogQuestion& question) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    return std::nullopt;
  std::optional<std::string> chosen;
  {
    IFileDialog* raw = nullptr;
    const CLSID kind =
        question.kind == DialogQuestion::Kind::save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
    if (SUCCEEDED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw)))) {
      if (SUCCEEDED(configureDialog(*raw, question))) {
        const HRESULT shown = raw->Show(nullptr);
        if (SUCCEEDED(shown)) {
          chosen = resultPath(*raw);
        } else if (shown != HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
          platform::logWarning("the file dialog failed (", static_cast<unsigned long>(shown), ")");
        }
      }
      raw->Release();
    } else {
      platform::logWarning("the system's file dialog cannot be made");
    }
  }
  CoUninitialize();
  return chosen;
}

BOOL CALLBACK closeDialogWindow(HWND window, LPARAM) {
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

class FileDialogChooser final : public platform::FolderChooser {
 public:
  explicit FileDialogChooser(platform::WindowThread& window) : window_(window) {}

  std::optional<std::string> choose(const std::string& startFolder) override {
    return chooseKind(startFolder, platform::ChoiceKind::folder);
  }
  std::optional<std::string> chooseKind(const std::string& startFolder,
                                        platform::ChoiceKind kind) override {
    DialogQuestion question;
    question.kind = kind == platform::ChoiceKind::file ? DialogQuestion::Kind::file
                                                       : DialogQuestion::Kind::folder;
    question.startFolder = startFolder;
    return ask(question);
  }
  std::optional<std::string> chooseSaveFile(const std::string& startFolder,
                                            const std::string& fileName) override {
    DialogQuestion question;
    question.kind = DialogQuestion::Kind::save;
    question.startFolder = startFolder;
    question.fileName = fileName;
    return ask(question);
  }
  bool hasSaveDialog() const override { return true; }

 private:
  // Window thread. One dialog at a time; a second question while one is up is answered with
  // nothing, as a cancel.
  std::optional<std::string> ask(const DialogQuestion& question) {
    if (busy_) return std::nullopt;
    busy_ = true;
    auto answer = std::make_shared<Answer>();
    platform::WindowThread& window = window_;
    std::thread dialog([answer, question, &window] {
      {
        std::lock_guard lock(answer->mutex);
        answer->dialogThread = GetCurrentThreadId();
      }
      std::optional<std::string> chosen = showDialog(question);
      {
        std::lock_guard lock(answer->mutex);
        answer->answered = true;
        answer->choice = std::move(chosen);
      }
      answer->changed.notify_all();
      window.wake();
    });
    window_.pumpPageCallsUntil([&] {
      std::lock_guard lock(answer->mutex);
      return answer->answered;
    });
    // The program is ending with the dialog up: it is closed, as a cancel.
    std::unique_lock lock(answer->mutex);
    while (!answer->answered) {
      EnumThreadWindows(answer->dialogThread, &closeDialogWindow, 0);
      answer->changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    lock.unlock();
    dialog.join();
    busy_ = false;
    if (window_.stopping()) return std::nullopt;
    return answer->choice;
  }

  platform::WindowThread& window_;
  bool busy_ = false;  // window thread only
};

}  // namespace

std::unique_ptr<platform::FolderChooser> openDesktopChooser(platform::WindowThread& window) {
  return std::make_unique<FileDialogChooser>(window);
}

}  // namespace pulsewright::window
