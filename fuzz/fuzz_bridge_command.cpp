// Command texts through the script bridge into the real host (library, settings, matching,
// playlists), as the page's InvokeFunc would send them, with data and settings in the scratch
// folder. Commands that reach beyond it (folder scans, tempo requests, copies to a folder, the
// submission upload) are not run: a fuzzer must not walk or write the machine's disks or the
// network, and those commands' argument handling is the same field record the other targets take.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/main_window.h"
#include "app/script_bridge.h"
#include "core/commands.h"
#include "core/track_identity.h"
#include "fuzz/fuzz_support.h"
#include "platform/folder_chooser.h"

namespace {

using namespace pulsewright;

class NoChoice final : public platform::FolderChooser {
 public:
  std::optional<std::string> choose(const std::string&) override { return std::nullopt; }
};

bool reachesBeyondTheScratchFolder(std::string_view word) {
  for (std::string_view outside :
       {"scanFiles", "getBPM", "measureLibrary", "copyPlaylist", "submitBPM",
        "copyPlaylistToDevice", "exportPlaylist", "writeTempoTag", "renderWorkout"}) {
    if (word == outside) return true;
  }
  return false;
}

app::MainWindowOptions scratchOptions() {
  app::MainWindowOptions options;
  options.dataDir = fuzz::scratchDir() + "/data";
  options.configDir = fuzz::scratchDir() + "/config";
  options.installDir = fuzz::scratchDir();
  options.tempoModulePath = fuzz::scratchDir() + "/no-tempo-module.so";
  return options;
}

app::MainWindow& mainWindow() {
  static NoChoice chooser;
  static app::MainWindow window(scratchOptions());
  static const bool initialised = [] {
    window.setChooser(&chooser);
    window.initialise();
    return true;
  }();
  (void)initialised;
  return window;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLog();
  // OpenSSL sets itself up (configuration included) on first use and keeps an error state for the
  // thread that did it; on the host's window thread, which lives until exit, that would read as a
  // leak of every run. The first digest is taken here, on the main thread.
  (void)core::md5Hex("");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (reachesBeyondTheScratchFolder(core::splitCommand(text).word)) return 0;
  app::MainWindow& window = mainWindow();
  window.window().runPageCall([&] {
    const std::vector<platform::ScriptValue> arguments{platform::ScriptValue::ofText(text)};
    platform::ScriptValue result;
    window.bridge().invoke(app::ScriptBridge::kInvokeFunc, platform::kCallMethod, arguments,
                           &result);
    // Every command answers with text; none is left without a reply.
    if (result.type != platform::ScriptValue::Type::text) std::abort();
  });
  window.waitIdle();
  return 0;
}
