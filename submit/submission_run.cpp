#include "submit/submission_run.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>

#include "core/c_format.h"
#include "core/field_record.h"
#include "core/host.h"
#include "core/registry_text.h"
#include "json/json.h"
#include "library/track_library.h"
#include "platform/log.h"
#include "submit/submit_messages.h"
#include "submit/upload_request.h"
#include "submit/zip_packing.h"

namespace pulsewright::submit {

namespace {

constexpr std::string_view kCountTracks =
    "SELECT COUNT(*) FROM tracks WHERE bpm>0 AND Submitted=0;";
constexpr std::string_view kCountPlaylists = "SELECT COUNT(*) FROM playlists WHERE Submitted=0;";

// The selected columns of each table, in the order of the export's selections.
constexpr std::string_view kTrackColumns[] = {"id",    "Artist",    "Title", "Album",  "Year",
                                              "Genre", "Detection", "BPM",   "PlayLen"};
constexpr std::string_view kPlaylistColumns[] = {"id",          "Name",    "Genre",
                                                 "Description", "PlayLen", "TracksOrder"};

// "UPDATE <table> SET Submitted=1 FROM (<the rows of ?1>) AS sent WHERE <the row by id,
// unchanged>": ?1 is a JSON array with one array per exported row, its row id as a number, then
// each column's bytes in hexadecimal (null for NULL). The row is found by its id; it is marked
// when every column still holds the bytes it was exported with. Comparing bytes, not text,
// holds for any value another tool may have stored: text with a NUL byte in it, or a BLOB.
std::string markStatement(std::string_view table, std::span<const std::string_view> columns) {
  const std::string name(table);
  std::string sent = "json_extract(value,'$[0]') AS rowid";
  std::string unchanged;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string index = core::formatD(static_cast<long long>(i));
    const std::string column = name + "." + std::string(columns[i]);
    const std::string position = core::formatD(static_cast<long long>(i) + 1);
    sent += ",json_extract(value,'$[" + position + "]') AS c" + index;
    unchanged += " AND (CASE WHEN " + column + " IS NULL THEN NULL ELSE hex(" + column +
                 ") END) IS sent.c" + index;
  }
  return "UPDATE " + name + " SET Submitted=1 FROM (SELECT " + sent +
         " FROM json_each(?1)) AS sent WHERE " + name + ".id=sent.rowid AND " + name +
         ".Submitted=0" + unchanged + ";";
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

// The rows as markStatement takes them. The row id is the first column's text (an INTEGER
// PRIMARY KEY always reads as its decimal digits).
std::string rowsAsJson(const std::vector<RowTexts>& rows) {
  json::JsonWriter json;
  json.beginArray();
  for (const RowTexts& row : rows) {
    long long id = 0;
    if (row.empty() || !row[0]) continue;
    const std::string& idText = *row[0];
    if (std::from_chars(idText.data(), idText.data() + idText.size(), id).ec != std::errc())
      continue;
    json.beginArray();
    json.integer(id);
    for (const std::optional<std::string>& column : row) {
      if (column) json.string(hexOf(*column));
      else json.null();
    }
    json.endArray();
  }
  json.endArray();
  return std::move(json).text();
}

// How a run ends: what the log is told, and the closing notification the page gets (done or
// cancelled, and its text; see submit_commands.h).
struct RunOutcome {
  SubmissionEnd end = SubmissionEnd::failed;
  std::string reason;  // the notification's text, from endReason
  std::string log;     // the log line, after "submission: "

  bool done() const { return end == SubmissionEnd::nothingToSend || end == SubmissionEnd::sent; }
};

RunOutcome nothingToSend(std::string log) {
  return {SubmissionEnd::nothingToSend, endReason(kReasonNothing), std::move(log)};
}

RunOutcome cancelledRun(std::string log) {
  return {SubmissionEnd::cancelled, endReason(kReasonCancelled), std::move(log)};
}

// The page and the log are told the same detail, unless the log is given a line of its own.
RunOutcome failedRun(const std::string& detail, const std::string& log = {}) {
  return {SubmissionEnd::failed, endReason(kReasonFailed, detail), log.empty() ? detail : log};
}

// A run that had nothing to do or was cancelled is no fault.
void logOutcome(const RunOutcome& outcome) {
  if (outcome.done() || outcome.end == SubmissionEnd::cancelled)
    platform::logInfo("submission: ", outcome.log);
  else platform::logError("submission: ", outcome.log);
}

// Sends the run's one end message. Whatever way the run leaves, the page hears of its end
// exactly once; a run that leaves by an unforeseen way has failed.
class RunEnd {
 public:
  explicit RunEnd(core::Host& host) : host_(host) {}
  ~RunEnd() {
    if (!sent_) send(failedRun("the submission stopped unexpectedly"));
  }
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;

  void send(const RunOutcome& outcome) {
    if (sent_) return;
    sent_ = true;
    host_.window().send(
        platform::Message{message::kSubmitEnded, outcome.done() ? 1u : 0u, 0, outcome.reason});
  }

 private:
  core::Host& host_;
  bool sent_ = false;
};

void sendProgress(core::Host& host, std::uint32_t perMilleValue, SubmitStage stage) {
  host.window().send(platform::Message{
      message::kSubmitProgress, perMilleValue, static_cast<std::int64_t>(stage), {}});
}

// The run's packing observer: stops when the cancel flag is set, otherwise reports the share
// of the export file read so far.
class RunPackProgress : public PackProgress {
 public:
  RunPackProgress(core::Host& host, const std::atomic<bool>& cancel, std::uint64_t length)
      : host_(host),
        cancel_(cancel),
        length_(length) {}
  bool advance(std::size_t bytes) override {
    if (cancel_.load()) return true;
    read_ += bytes;
    sendProgress(host_, perMille(read_, length_), SubmitStage::packing);
    return false;
  }

 private:
  core::Host& host_;
  const std::atomic<bool>& cancel_;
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
    platform::logWarning(
        "submission: the service's ID is not usable as a file name; kept the old one");
    return;
  }
  core::RegistryText stored(host.settings(), core::kIdSetting);
  stored = id;
  host.identity().setId(id);
  platform::logInfo("submission: the service assigned ID ", id);
}

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

// Marks the exported rows of one table (see markStatement).
void markRows(library::TrackLibrary& library, const std::string& statement,
              const std::vector<RowTexts>& rows) {
  if (rows.empty()) return;
  const std::string json = rowsAsJson(rows);
  library.execute(statement, {library::SqlValue(std::string_view(json))});
}

// One run's steps, in order. Each either lets the run go on (no outcome) or ends it.
class SubmissionRun {
 public:
  SubmissionRun(core::Host& host, library::TrackLibrary& library, const std::string& serviceUrl,
                const std::atomic<bool>& cancel)
      : host_(host),
        library_(library),
        serviceUrl_(serviceUrl),
        cancel_(cancel) {}

  // Runs the steps until one ends the run; a library failure in any of them fails it.
  RunOutcome steps() {
    try {
      if (auto ended = countUnsent()) return *ended;
      if (auto ended = nameFiles()) return *ended;
      if (auto ended = exportRows()) return *ended;
      if (auto ended = packArchive()) return *ended;
      return upload();
    } catch (const library::CppSQLite3Exception& e) {
      return failedRun("the library failed: " + e.message());
    }
  }

  // The service's reply to a sent run.
  const std::string& reply() const { return reply_; }

  // After the page has heard of a sent run: its files go and its rows are marked as sent.
  void settleSent() {
    removeQuietly(exportPath_);
    removeQuietly(archivePath_);
    try {
      markExported(library_, exported_);
    } catch (const library::CppSQLite3Exception& e) {
      // The page has been told of the upload; the rows stay unsent and go again next time.
      platform::logError("submission: marking the sent rows failed: ", e.message());
    }
  }

 private:
  using Step = std::optional<RunOutcome>;

  Step countUnsent() {
    total_ = static_cast<std::uint64_t>(library_.queryInt(kCountTracks)) +
             static_cast<std::uint64_t>(library_.queryInt(kCountPlaylists));
    if (total_ == 0) return nothingToSend("nothing unsent");
    return std::nullopt;
  }

  Step nameFiles() {
    identity_ = host_.identity().offered();
    if (!isUsableIdentity(identity_)) return failedRun("this installation has no usable identity");
    const std::filesystem::path folder(host_.folders().dataDir);
    exportPath_ = folder / (identity_ + ".txt");
    archivePath_ = folder / (identity_ + ".zip");
    return std::nullopt;
  }

  Step exportRows() {
    try {
      exported_ =
          writeSubmissionFile(library_, exportPath_.string(), cancel_, [this](std::uint64_t lines) {
            sendProgress(host_, perMille(lines, total_), SubmitStage::exporting);
          });
    } catch (const ExportFileError& e) {
      return failedRun(e.what());
    }
    if (cancel_.load()) return cancelledRun("cancelled after the export");
    if (exported_.lines == 0) {
      // The rows counted were removed before the export selected them: nothing to send.
      removeQuietly(exportPath_);
      return nothingToSend("nothing unsent any more");
    }
    return std::nullopt;
  }

  Step packArchive() {
    RunPackProgress progress(host_, cancel_, exported_.length);
    const PackResult packed =
        packSubmission(archivePath_.string(), identity_ + ".txt", exportPath_.string(), progress);
    if (cancel_.load()) return cancelledRun("cancelled while packing");
    if (packed != PackResult::packed)
      return failedRun("packing failed: " + std::string(describe(packed)));
    return std::nullopt;
  }

  // From here on the cancel flag is not consulted: once the upload has begun it is finished.
  RunOutcome upload() {
    const std::string userId = host_.identity().offered();
    UploadOptions options;
    options.abandon = [this] { return host_.window().stopping(); };
    // An archive that is gone goes out as nothing at all: an empty upload would only be counted
    // against this installation.
    options.requireArchive = true;
    // Only the archive this run packed may go out as the run's data.
    options.requireZip = true;
    const UploadResult uploaded = uploadSubmission(
        serviceUrl_, archivePath_.string(), userId,
        [this](std::uint64_t posted, std::uint64_t all) {
          sendProgress(host_, perMille(posted, all), SubmitStage::uploading);
        },
        options);
    if (!uploaded.archiveSent) {
      return failedRun("the archive " + archivePath_.string() + ": " + uploaded.failure,
                       uploaded.failure + "; nothing was sent");
    }
    if (!uploaded.completed && uploaded.localFailure) {
      // Nothing went wrong on the way: the service is not to blame, and trying again later
      // will not help until the local fault is mended.
      return failedRun("the upload failed on this computer: " + uploaded.failure,
                       "the upload failed on this computer: " + uploaded.failure +
                           "; nothing is marked as sent");
    }
    if (!uploaded.completed) {
      return {SubmissionEnd::unreachable, endReason(kReasonUnreachable, uploaded.failure),
              "the upload failed: " + uploaded.failure};
    }
    const std::string status = std::to_string(uploaded.status);
    if (!isSuccessStatus(uploaded.status)) {
      // The service did not take the archive: everything stays for the next run.
      return {SubmissionEnd::refused, endReason(kReasonStatus, {}, uploaded.status),
              "the service answered with status " + status + "; nothing is marked as sent"};
    }
    reply_ = uploaded.reply;
    return {SubmissionEnd::sent, endReason(kReasonSent),
            "uploaded, the service replied with status " + status};
  }

  core::Host& host_;
  library::TrackLibrary& library_;
  const std::string& serviceUrl_;
  const std::atomic<bool>& cancel_;
  std::uint64_t total_ = 0;
  std::string identity_;
  std::filesystem::path exportPath_;
  std::filesystem::path archivePath_;
  ExportResult exported_;
  std::string reply_;
};

}  // namespace

std::string endReason(std::string_view reason, std::string_view detail, long status) {
  core::FieldWriter text;
  text.add('r', reason);
  if (status != 0) text.add('s', core::formatD(status));
  if (!detail.empty()) text.add('e', core::withoutFieldSeparators(std::string(detail)));
  return std::move(text).text();
}

std::uint32_t perMille(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 1000;
  const std::uint64_t value = part >= std::numeric_limits<std::uint64_t>::max() / 1000
                                  ? part / whole * 1000
                                  : 1000 * part / whole;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::string progressText(std::uint32_t perMilleValue, int stage) {
  // Single precision throughout, as the page has always been told.
  const float percent = static_cast<float>(perMilleValue) * 0.1f;
  return core::formatF(static_cast<double>(percent)) + "|" + core::formatD(stage);
}

bool isUsableIdentity(std::string_view identity) {
  if (identity.empty() || identity.size() > 200 || identity == "." || identity == "..")
    return false;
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

std::string shownServiceAddress(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::string_view rest = url.substr(hostStart);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string_view path =
      pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  return std::string(url.substr(0, hostStart)) + std::string(authority) + std::string(path);
}

SubmissionPreview previewSubmission(library::TrackLibrary& library, const std::string& serviceUrl) {
  SubmissionPreview preview;
  preview.tempos = library.queryInt(kCountTracks);
  preview.playlists = library.queryInt(kCountPlaylists);
  preview.address = shownServiceAddress(serviceUrl);
  return preview;
}

std::string previewText(const SubmissionPreview& preview) {
  core::FieldWriter text;
  text.add('t', core::formatD(preview.tempos))
      .add('p', core::formatD(preview.playlists))
      .add('u', core::withoutFieldSeparators(preview.address));
  return std::move(text).text();
}

void markExported(library::TrackLibrary& library, const ExportResult& exported) {
  // Both tables or neither: a half-marked export would send its playlists again without the
  // tracks they name, or the other way round.
  static const std::string tracks = markStatement("tracks", kTrackColumns);
  static const std::string playlists = markStatement("playlists", kPlaylistColumns);
  library.inTransaction([&] {
    markRows(library, tracks, exported.tracks);
    markRows(library, playlists, exported.playlists);
  });
}

SubmissionEnd runSubmission(core::Host& host, library::TrackLibrary& library,
                            const std::string& serviceUrl, const std::atomic<bool>& cancel) {
  RunEnd end(host);
  SubmissionRun run(host, library, serviceUrl, cancel);
  const RunOutcome outcome = run.steps();
  logOutcome(outcome);
  // A sent run takes the service's ID before the page hears of it, and lets its files and rows
  // go only after.
  const bool sent = outcome.end == SubmissionEnd::sent;
  if (sent) takeServiceId(host, run.reply());
  end.send(outcome);
  if (sent) {
    run.settleSent();
    // The page heard of the end before the rows were marked: what is left to send is told now.
    try {
      host.window().post(platform::Message{message::kSubmitSettled, 0, 0,
                                           previewText(previewSubmission(library, serviceUrl))});
    } catch (const library::CppSQLite3Exception& e) {
      platform::logError("submission: what is left to send cannot be counted: ", e.message());
    }
  }
  return outcome.end;
}

void handleSubmitEnded(const core::Host& host, const platform::Message& message) {
  host.notifyPage(message.w != 0 ? "onSubmitDone" : "onSubmitCancelled", message.text);
}

void handleSubmitSettled(const core::Host& host, const platform::Message& message) {
  host.notifyPage("onSubmitPreview", message.text);
}

void handleSubmitProgress(const core::Host& host, const platform::Message& message) {
  host.notifyPage("onSubmitProgress", progressText(message.w, static_cast<int>(message.l)));
}

}  // namespace pulsewright::submit
