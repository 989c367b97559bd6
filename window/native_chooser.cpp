#include "window/native_chooser.h"

#include <mutex>
#include <string>
#include <string_view>

#include "core/audio_formats.h"
#include "platform/log.h"

namespace pulsewright::window {

struct NativeChooser::Shared {
  GtkWindow* parent = nullptr;
  GtkNativeDialog* active = nullptr;  // main thread only; owns one reference
  bool closed = false;                // main thread only: the chooser is gone
};

struct NativeChooser::Request {
  std::shared_ptr<Shared> shared;
  platform::WindowThread* window = nullptr;
  std::string startFolder;
  platform::ChoiceKind kind = platform::ChoiceKind::folder;
  bool save = false;     // a save dialog for a playlist file
  std::string fileName;  // the name it offers

  std::mutex mutex;
  bool answered = false;
  std::optional<std::string> choice;

  void answer(std::optional<std::string> chosen) {
    {
      std::lock_guard lock(mutex);
      answered = true;
      choice = std::move(chosen);
    }
    window->wake();
  }
};

namespace {

using RequestHandle = std::shared_ptr<NativeChooser::Request>;

// "*.[mM][pP]3" for ".mp3".
std::string anyCasePattern(std::string_view extension) {
  std::string pattern = "*";
  for (const char c : extension) {
    if (c >= 'a' && c <= 'z') {
      pattern += '[';
      pattern += c;
      pattern += static_cast<char>(c - 'a' + 'A');
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void addAudioFilters(GtkFileChooser* chooser) {
  GtkFileFilter* audio = gtk_file_filter_new();
  gtk_file_filter_set_name(audio, "Audio files");
  // Patterns are matched case by case here; the folder scan takes ".MP3" as well.
  for (const core::AudioFormat& format : core::audioFormats())
    gtk_file_filter_add_pattern(audio, anyCasePattern(format.extension).c_str());
  gtk_file_chooser_add_filter(chooser, audio);  // the chooser takes the floating reference
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);
}

void addPlaylistFilter(GtkFileChooser* chooser) {
  GtkFileFilter* playlists = gtk_file_filter_new();
  gtk_file_filter_set_name(playlists, "Playlists (*.m3u8, *.m3u)");
  for (const char* pattern : {"*.[mM]3[uU]8", "*.[mM]3[uU]"})
    gtk_file_filter_add_pattern(playlists, pattern);
  gtk_file_chooser_add_filter(chooser, playlists);
}

// The dialog for a request: a save dialog, an open dialog for a file, or a folder dialog.
GtkFileChooserNative* newDialog(const NativeChooser::Request& request, GtkWindow* parent) {
  if (request.save) {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        "Export the playlist", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    addPlaylistFilter(chooser);
    // The page asks before an existing file is replaced, as it does in the browser.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    if (!request.startFolder.empty())
      gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str());
    gtk_file_chooser_set_current_name(chooser, request.fileName.c_str());
    return native;
  }
  const bool file = request.kind == platform::ChoiceKind::file;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      file ? "Choose a file" : "Choose a folder", parent,
      file ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose",
      "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  if (!request.startFolder.empty())
    gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str());
  if (file) addAudioFilters(chooser);
  return native;
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  RequestHandle& request = *static_cast<RequestHandle*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The file name in the file system's own bytes (not necessarily UTF-8), as the library keeps it.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(name);
      g_free(name);
    }
  }
  if (request->shared->active == dialog) {
    request->shared->active = nullptr;
    g_object_unref(dialog);
  }
  request->answer(std::move(chosen));
}

void deleteRequest(gpointer data, GClosure*) { delete static_cast<RequestHandle*>(data); }
void deleteHandle(gpointer data) { delete static_cast<RequestHandle*>(data); }

// Main thread: makes and shows the dialog for the request.
gboolean showDialog(gpointer data) {
  const RequestHandle& request = *static_cast<RequestHandle*>(data);
  NativeChooser::Shared& shared = *request->shared;
  if (shared.closed || shared.active != nullptr) {
    request->answer(std::nullopt);
    return G_SOURCE_REMOVE;
  }
  GtkFileChooserNative* native = newDialog(*request, shared.parent);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect_data(native, "response", G_CALLBACK(onResponse), new RequestHandle(request),
                        deleteRequest, GConnectFlags(0));
  shared.active = GTK_NATIVE_DIALOG(native);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return G_SOURCE_REMOVE;
}

}  // namespace

NativeChooser::NativeChooser(platform::WindowThread& window, GtkWindow* parent)
    : window_(window),
      shared_(std::make_shared<Shared>()) {
  shared_->parent = parent;
}

NativeChooser::~NativeChooser() {
  shared_->closed = true;
  if (GtkNativeDialog* dialog = shared_->active) {
    shared_->active = nullptr;
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
  }
}

std::optional<std::string> NativeChooser::choose(const std::string& startFolder) {
  return chooseKind(startFolder, platform::ChoiceKind::folder);
}

std::optional<std::string> NativeChooser::chooseKind(const std::string& startFolder,
                                                     platform::ChoiceKind kind) {
  auto request = std::make_shared<Request>();
  request->startFolder = startFolder;
  request->kind = kind;
  return ask(std::move(request));
}

std::optional<std::string> NativeChooser::chooseSaveFile(const std::string& startFolder,
                                                         const std::string& fileName) {
  auto request = std::make_shared<Request>();
  request->startFolder = startFolder;
  request->save = true;
  request->fileName = fileName;
  return ask(std::move(request));
}

std::optional<std::string> NativeChooser::ask(std::shared_ptr<Request> request) {
  // A page call made while the dialog is up may ask again; one dialog at a time.
  if (busy_) return std::nullopt;
  busy_ = true;
  request->shared = shared_;
  request->window = &window_;
  // The handle is freed once the dialog is shown, or with the source when the loop never runs it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, showDialog, new RequestHandle(request),
                             deleteHandle);
  window_.pumpPageCallsUntil([&request] {
    std::lock_guard lock(request->mutex);
    return request->answered;
  });
  busy_ = false;
  std::lock_guard lock(request->mutex);
  if (!request->answered)
    platform::logInfo("window: the file dialog was left open as the program ended");
  return request->choice;
}

GtkNativeDialog* NativeChooser::activeDialog() const { return shared_->active; }

}  // namespace pulsewright::window
