#include "scan/tag_tempo_commands.h"

#include <filesystem>
#include <stdexcept>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include "core/c_format.h"
#include "core/field_record.h"
#include "core/registry_text.h"
#include "core/track_identity.h"
#include "library/device_copy.h"
#include "library/library_messages.h"
#include "library/track_records.h"
#include "platform/utf8_path.h"
#include "scan/mpeg_content.h"
#include "scan/scan_messages.h"
#include "scan/tag_tempo.h"

namespace pulsewright::scan {
namespace {

// The library's tempo for the file at path, by the one rule every command here follows (the
// tempo request's): the tempo stored under the identity of its tags, else the tempo stored for its
// exact path; 0 when neither is above 0. A copy of a known track is that track.
double libraryTempo(core::Host& host, library::TrackLibrary& library, const std::string& path) {
  const std::string tags = host.tags().readTrackTags(path, true);
  if (const std::optional<double> known = library::storedTempo(library, tags, path);
      known && *known > 0)
    return *known;
  const library::SqlValue key{std::string_view(path)};
  library::LibraryQuery row =
      library.query("SELECT BPM FROM tracks WHERE LastPath = ?1 AND BPM > 0", {&key, 1});
  return row.atEnd() ? 0.0 : core::readDecimal(row.textOrEmpty(0));
}

// Unlike libraryHasTempo, this counts rows whatever their BPM. The difference is what lets
// takeTagTempo choose between filling a row and adding one.
bool pathIsStored(library::TrackLibrary& library, const std::string& path) {
  const library::SqlValue key{std::string_view(path)};
  return library.queryInt("SELECT count(*) FROM tracks WHERE LastPath = ?1", {&key, 1}) > 0;
}

int playSeconds(const std::string& path) {
  if (readAsMpeg(path) && inspectMpegFile(path) != MpegContent::audio) return 0;
  // The system's own form of the name: wide on Windows, where a narrow one is in the ANSI page.
  const std::filesystem::path name = platform::utf8Path(path);
  TagLib::FileRef file(name.c_str(), true, TagLib::AudioProperties::Fast);
  if (file.isNull() || file.audioProperties() == nullptr) return 0;
  return file.audioProperties()->lengthInSeconds();
}

// Exactly "1" permits writing; other text means off.
bool writingAllowed(core::Host& host) {
  return core::RegistryText(host.settings(), kWriteTagsSetting).value() == "1";
}

void installDeviceCopy(core::Host& host, library::TrackLibrary& library,
                       const std::shared_ptr<std::atomic<bool>>& copyCancel) {
  // The flag is cleared before the worker starts, so a cancel that comes once the worker is
  // running is not wiped out by its own start.
  host.registerCommand("copyPlaylistToDevice", [&host, &library,
                                                copyCancel](const std::string& arguments) {
    *copyCancel = false;
    // arguments and copyCancel are captured by value because the worker goes on after the command
    // has returned.
    const bool started = host.startWorker("device copy", [&host, &library, copyCancel, arguments] {
      // The closing record goes out after the run, with what it did (as a plain copy's does).
      const library::CopyProgressSink post = [&host](library::CopyStage stage, int percent) {
        if (stage == library::CopyStage::ended) return;
        host.window().post(platform::Message{
            library::message::kCopyProgress, static_cast<std::uint32_t>(stage), percent, {}});
      };
      // Copies are the program's own files: their tags are written whatever the setting says,
      // unless the page asks not to (w = "0").
      const library::TempoTagWriter writer = [](const std::string& path, double bpm) {
        const TagWriteResult result = writeTagTempo(path, bpm);
        // The writer answers in text: an empty string says the tag was written, anything else is
        // the reason it was not.
        return result.outcome == TagWriteOutcome::written ? std::string() : result.error;
      };
      const library::DeviceCopyReport report =
          library::runDeviceCopy(library, arguments, *copyCancel, post, writer);
      host.window().post(platform::Message{
          library::message::kCopyProgress, static_cast<std::uint32_t>(library::CopyStage::ended),
          100, library::copyReportText(library::closingCopyReport(report))});
      host.window().send(
          platform::Message{message::kDeviceCopyDone, 0, 0, library::reportRecord(report)});
    });
    // An empty reply therefore means only that the copy has started; its result arrives with
    // kDeviceCopyDone.
    if (!started) throw std::runtime_error("the program is shutting down");
    return std::string();
  });
  host.registerHandler(message::kDeviceCopyDone, [&host](const platform::Message& message) {
    host.notifyPage("onDeviceCopyDone", message.text);
  });
}

}  // namespace

std::string takeTagTempo(core::Host& host, library::TrackLibrary& library,
                         const std::string& arguments) {
  const std::string path = core::parseFieldRecord(arguments)['p'];
  const std::optional<double> tagged = readTagTempo(path);
  if (!tagged) throw std::runtime_error("no usable tempo in the tags of " + path);
  if (libraryTempo(host, library, path) > 0) {
    throw std::runtime_error("the library already has a tempo for " + path +
                             "; a tag never replaces it");
  }
  // The tags' genre goes with it, and the tempo is kept as one from the tag (a row without a
  // tempo, 0 or NULL, gets it in place, so the path keeps one row).
  library::storeTagTempo(library, host.tags(), path, *tagged,
                         pathIsStored(library, path) ? 0 : playSeconds(path));
  return "|b" + core::formatF(*tagged);
}

std::string writeTempoTag(core::Host& host, library::TrackLibrary& library,
                          const std::string& arguments) {
  const std::string path = core::parseFieldRecord(arguments)['p'];
  if (!writingAllowed(host)) {
    throw std::runtime_error("writing tempos into your own files is turned off");
  }
  const double bpm = libraryTempo(host, library, path);
  if (bpm <= 0) throw std::runtime_error("the library has no tempo for " + path);
  const TagWriteResult result = writeTagTempo(path, bpm);
  if (result.outcome != TagWriteOutcome::written) {
    throw std::runtime_error(path + " was not changed: " + result.error);
  }
  return {};
}

void installTagTempoCommands(core::Host& host, library::TrackLibrary& library,
                             const std::shared_ptr<std::atomic<bool>>& copyCancel) {
  host.registerCommand("takeTagTempo", [&host, &library](const std::string& arguments) {
    return takeTagTempo(host, library, arguments);
  });
  host.registerCommand("writeTempoTag", [&host, &library](const std::string& arguments) {
    return writeTempoTag(host, library, arguments);
  });
  host.registerCommand("tagWriteSetting", [&host](const std::string&) {
    return std::string(writingAllowed(host) ? "|w1" : "|w0");
  });
  host.registerCommand("setTagWriteSetting", [&host](const std::string& arguments) {
    core::RegistryText setting(host.settings(), kWriteTagsSetting);
    // Any value but "1" is stored as "0", so the setting holds one of the two texts that
    // writingAllowed tells apart.
    setting = core::parseFieldRecord(arguments)['w'] == "1" ? "1" : "0";
    return std::string();
  });
  installDeviceCopy(host, library, copyCancel);
}

}  // namespace pulsewright::scan
