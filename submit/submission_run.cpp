#include "submit/submission_run.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <span>

#include "core/c_format.h"
#include "core/field_record.h"
#include "core/host.h"
#include "core/messages.h"
#include "core/registry_text.h"
#include "library/track_library.h"
#include "pagehost/page_json.h"
#include "platform/log.h"
#include "submit/upload_request.h"
#include "submit/zip_packing.h"

namespace pulsewright::submit {

namespace {

constexpr std::string_view kCountTracks = "SELECT COUNT(*) FROM tracks WHERE bpm>0 AND Submitted=0;";
constexpr std::string_view kCountPlaylists = "SELECT COUNT(*) FROM playlists WHERE Submitted=0;";

// The selected columns of each table, in the order of the export's selections.
constexpr std::string_view kTrackColumns[] = {"id",    "Artist",    "Title", "Album",  "Year",
                                              "Genre", "Detection", "BPM",   "PlayLen"};
constexpr std::string_view kPlaylistColumns[] = {"id",      "Name",    "Genre",
                                                 "Description", "PlayLen", "TracksOrder"};

// "UPDATE <table> SET Submitted=1 FROM (<the rows of ?1>) AS sent WHERE <row unchanged>": ?1 is
// a JSON array with one array of column texts per exported row. A row is marked when its id
// matches and every column still reads as it did when it was exported (a column read as text
// gives the same text as the export's selection did).
std::string markStatement(std::string_view table, std::span<const std::string_view> columns) {
  std::string sent;
  std::string unchanged;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string index = core::formatD(static_cast<long long>(i));
    if (i > 0) sent += ",";
    sent += "json_extract(value,'$[" + index + "]') AS c" + index;
    unchanged += " AND CAST(" + std::string(table) + "." + std::string(columns[i]) +
                 " AS TEXT) IS sent.c" + index;
  }
  return "UPDATE " + std::string(table) + " SET Submitted=1 FROM (SELECT " + sent +
         " FROM json_each(?1)) AS sent WHERE " + std::string(table) +
         ".id=CAST(sent.c0 AS INTEGER) AND " + std::string(table) + ".Submitted=0" + unchanged + ";";
}

// The rows as a JSON array of arrays of texts (null for NULL), bytes as they are: SQLite's JSON
// functions give them back unchanged, so they compare equal to the stored columns.
std::string rowsAsJson(const std::vector<RowTexts>& rows) {
  pagehost::JsonWriter json(pagehost::StrayBytes::asIs);
  json.beginArray();
  for (const RowTexts& row : rows) {
    json.beginArray();
    for (const std::optional<std::string>& column : row) {
      if (column) json.string(*column);
      else json.null();
    }
    json.endArray();
  }
  json.endArray();
  return std::move(json).text();
}

// Sends the run's one end message: done or cancelled, with the reason the page is told (see
// submit_commands.h). Whatever way the run leaves, the page hears of its end exactly once; a run
// that leaves by an unforeseen way has failed.
class RunEnd {
 public:
  explicit RunEnd(core::Host& host) : host_(host) {}
  ~RunEnd() {
    if (!sent_) send(false, endReason(kReasonFailed, "the submission stopped unexpectedly"));
  }
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;

  void send(bool done, std::string reason) {
    if (sent_) return;
    sent_ = true;
    host_.window().send(platform::Message{core::message::kSubmitEnded, done ? 1u : 0u, 0, std::move(reason)});
  }

 private:
  core::Host& host_;
  bool sent_ = false;
};

void sendProgress(core::Host& host, std::uint32_t perMilleValue, SubmitStage stage) {
  host.window().send(platform::Message{core::message::kSubmitProgress, perMilleValue,
                                       static_cast<std::int64_t>(stage), {}});
}

// The run's packing observer: stops when the cancel flag is set, otherwise reports the share
// of the export file read so far.
class RunPackProgress : public PackProgress {
 public:
  RunPackProgress(core::Host& host, std::uint64_t length) : host_(host), length_(length) {}
  bool advance(std::size_t bytes) override {
    if (host_.flags().submitCancel.load()) return true;
    read_ += bytes;
    sendProgress(host_, perMille(read_, length_), SubmitStage::packing);
    return false;
  }

 private:
  core::Host& host_;
  std::uint64_t length_;
  std::uint64_t read_ = 0;
};

void removeQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Takes field i of the reply, trimmed, as the installation's new ID.
void takeServiceId(core::Host& host, const std::string& reply) {
  const std::string id = core::trimCSpace(core::parseFieldRecord(reply).field('i'));
  if (id.empty()) return;
  if (!isUsableIdentity(id)) {
    platform::logWarning("submission: the service's ID is not usable as a file name; kept the old one");
    return;
  }
  core::RegistryText stored(host.settings(), core::kIdSetting);
  stored = id;
  host.identity().setId(id);
  platform::logInfo("submission: the service assigned ID ", id);
}

}  // namespace

std::string endReason(std::string_view reason, std::string_view detail, long status) {
  core::FieldWriter text;
  text.add('r', reason);
  if (status != 0) text.add('s', core::formatD(status));
  if (!detail.empty()) text.add('e', core::withoutFieldSeparators(std::string(detail)));
  return std::move(text).text();
}

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

void markExportedRows(library::TrackLibrary& library, const ExportResult& exported);

std::uint32_t perMille(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 1000;
  const std::uint64_t value = part >= std::numeric_limits<std::uint64_t>::max() / 1000
                                  ? part / whole * 1000
                                  : 1000 * part / whole;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::string progressText(std::uint32_t perMilleValue, int stage) {
  // Single precision throughout, as the page has always been told.
  const float percent = static_cast<float>(perMilleValue) * 0.1f;
  return core::formatF(static_cast<double>(percent)) + "|" + core::formatD(stage);
}

bool isUsableIdentity(std::string_view identity) {
  if (identity.empty() || identity.size() > 200 || identity == "." || identity == "..") return false;
  for (char c : identity) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

std::string serviceUrlFor(platform::SettingsStore& settings,
                          const std::optional<std::string>& serviceUrlOverride) {
  if (serviceUrlOverride) {
    std::string url = core::trimCSpace(*serviceUrlOverride);
    if (!url.empty()) return url;
  }
  return core::trimCSpace(core::RegistryText(settings, core::kServiceUrlSetting).value());
}

void markExported(library::TrackLibrary& library, const ExportResult& exported) {
  // Both tables or neither: a half-marked export would send its playlists again without the
  // tracks they name, or the other way round.
  library.inTransaction([&] { markExportedRows(library, exported); });
}

void markExportedRows(library::TrackLibrary& library, const ExportResult& exported) {
  if (!exported.tracks.empty()) {
    static const std::string statement = markStatement("tracks", kTrackColumns);
    const std::string rows = rowsAsJson(exported.tracks);
    library.execute(statement, {library::SqlValue(std::string_view(rows))});
  }
  if (!exported.playlists.empty()) {
    static const std::string statement = markStatement("playlists", kPlaylistColumns);
    const std::string rows = rowsAsJson(exported.playlists);
    library.execute(statement, {library::SqlValue(std::string_view(rows))});
  }
}

SubmissionEnd runSubmission(core::Host& host, library::TrackLibrary& library,
                            const std::string& serviceUrl) {
  RunEnd end(host);
  const std::atomic<bool>& cancel = host.flags().submitCancel;
  try {
    const std::uint64_t total =
        static_cast<std::uint64_t>(library.queryInt(kCountTracks)) +
        static_cast<std::uint64_t>(library.queryInt(kCountPlaylists));
    if (total == 0) {
      platform::logInfo("submission: nothing unsent");
      end.send(true, endReason(kReasonNothing));
      return SubmissionEnd::nothingToSend;
    }

    const std::string identity = host.identity().offered();
    if (!isUsableIdentity(identity)) {
      platform::logError("submission: this installation has no usable identity");
      end.send(false, endReason(kReasonFailed, "this installation has no usable identity"));
      return SubmissionEnd::failed;
    }
    const std::filesystem::path folder(host.folders().dataDir);
    const std::filesystem::path exportPath = folder / (identity + ".txt");
    const std::filesystem::path archivePath = folder / (identity + ".zip");

    ExportResult exported;
    try {
      exported = writeSubmissionFile(library, exportPath.string(), cancel, [&](std::uint64_t lines) {
        sendProgress(host, perMille(lines, total), SubmitStage::exporting);
      });
    } catch (const ExportFileError& e) {
      platform::logError("submission: ", e.what());
      end.send(false, endReason(kReasonFailed, e.what()));
      return SubmissionEnd::failed;
    }
    if (cancel.load()) {
      platform::logInfo("submission: cancelled after the export");
      end.send(false, endReason(kReasonCancelled));
      return SubmissionEnd::cancelled;
    }
    if (exported.lines == 0) {
      // The rows counted were removed before the export selected them: nothing to send.
      removeQuietly(exportPath);
      platform::logInfo("submission: nothing unsent any more");
      end.send(true, endReason(kReasonNothing));
      return SubmissionEnd::nothingToSend;
    }

    RunPackProgress packProgress(host, exported.length);
    const PackResult packed =
        packSubmission(archivePath.string(), identity + ".txt", exportPath.string(), packProgress);
    if (cancel.load()) {
      platform::logInfo("submission: cancelled while packing");
      end.send(false, endReason(kReasonCancelled));
      return SubmissionEnd::cancelled;
    }
    if (packed != PackResult::packed) {
      platform::logError("submission: packing failed: ", describe(packed));
      end.send(false, endReason(kReasonFailed, "packing failed: " + std::string(describe(packed))));
      return SubmissionEnd::failed;
    }

    // From here on the cancel flag is not consulted: once the upload has begun it is finished.
    const std::string userId = host.identity().offered();
    UploadOptions options;
    options.abandon = [&host] { return host.window().stopping(); };
    // An archive that is gone goes out as nothing at all: an empty upload would only be counted
    // against this installation.
    options.requireArchive = true;
    const UploadResult uploaded = uploadSubmission(
        serviceUrl, archivePath.string(), userId,
        [&host](std::uint64_t posted, std::uint64_t all) {
          sendProgress(host, perMille(posted, all), SubmitStage::uploading);
        },
        options);
    if (!uploaded.archiveSent) {
      platform::logError("submission: the archive could not be read; nothing was sent");
      end.send(false, endReason(kReasonFailed, "the archive " + archivePath.string() + " could not be read"));
      return SubmissionEnd::failed;
    }
    if (!uploaded.completed) {
      platform::logError("submission: the upload failed: ", uploaded.failure);
      end.send(false, endReason(kReasonUnreachable, uploaded.failure));
      return SubmissionEnd::unreachable;
    }
    if (!isSuccessStatus(uploaded.status)) {
      // The service did not take the archive: everything stays for the next run.
      platform::logError("submission: the service answered with status ", uploaded.status,
                         "; nothing is marked as sent");
      end.send(false, endReason(kReasonStatus, {}, uploaded.status));
      return SubmissionEnd::refused;
    }
    platform::logInfo("submission: uploaded, the service replied with status ", uploaded.status);

    takeServiceId(host, uploaded.reply);
    end.send(true, endReason(kReasonSent));
    removeQuietly(exportPath);
    removeQuietly(archivePath);
    try {
      markExported(library, exported);
    } catch (const library::CppSQLite3Exception& e) {
      // The page has been told of the upload; the rows stay unsent and go again next time.
      platform::logError("submission: marking the sent rows failed: ", e.message());
    }
    return SubmissionEnd::sent;
  } catch (const library::CppSQLite3Exception& e) {
    platform::logError("submission: the library failed: ", e.message());
    end.send(false, endReason(kReasonFailed, "the library failed: " + e.message()));
    return SubmissionEnd::failed;
  }
}

void handleSubmitEnded(const core::Host& host, const platform::Message& message) {
  host.notifyPage(message.w != 0 ? "onSubmitDone" : "onSubmitCancelled", message.text);
}

void handleSubmitProgress(const core::Host& host, const platform::Message& message) {
  host.notifyPage("onSubmitProgress", progressText(message.w, static_cast<int>(message.l)));
}

}  // namespace pulsewright::submit
