#pragma once
// The submission run: counts the unsent rows, writes the export file, packs it, uploads the
// archive with the installation's user id, takes the ID the service assigns, and on success
// deletes its files and marks exactly the exported rows as sent. It reports to the page only
// through messages 1133 (progress) and 1132 (end), both sent and waited for; every run ends with
// exactly one 1132.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "submit/export_file.h"

namespace pulsewright::core {
class Host;
}
namespace pulsewright::library {
class TrackLibrary;
}
namespace pulsewright::platform {
struct Message;
}
namespace pulsewright::platform {
class SettingsStore;
}

namespace pulsewright::submit {

// The stage a progress message carries.
enum class SubmitStage : int { exporting = 0, packing = 1, uploading = 2 };

// 1000 * part / whole in 64-bit arithmetic, truncated; 1000 when whole is 0. May pass 1000 when
// part exceeds whole (rows stored between the count and the export).
std::uint32_t perMille(std::uint64_t part, std::uint64_t whole);

// The payload of onSubmitProgress: the per-mille times 0.1 in single precision, widened, with
// "%f", then "|" and the stage with "%d" ("33.299999|0" for 333 in stage 0).
std::string progressText(std::uint32_t perMille, int stage);

// Whether a text can name this installation's files (identity + ".txt" in the data folder):
// not empty, at most 200 bytes, no "/", no control bytes, not "." or "..".
bool isUsableIdentity(std::string_view identity);

// The service URL of a run: the override when one is given and not empty, otherwise the
// ServiceURL setting; trimmed. Empty when no service is configured.
std::string serviceUrlFor(platform::SettingsStore& settings,
                          const std::optional<std::string>& serviceUrlOverride);

// The service URL as the user is shown it: the address without a user name or password, a
// query or a fragment, which may carry secrets.
std::string shownServiceAddress(std::string_view url);

// What a run started now would send, for the page to show before the user sends: the unsent
// tempos and playlists (counted as the run counts them) and the address they would go to
// (shownServiceAddress; empty when no service is configured). Throws CppSQLite3Exception.
struct SubmissionPreview {
  int tempos = 0;
  int playlists = 0;
  std::string address;
};
SubmissionPreview previewSubmission(library::TrackLibrary& library, const std::string& serviceUrl);
// The reply of submitPreview: "|t<tempos>|p<playlists>|u<address>".
std::string previewText(const SubmissionPreview& preview);

// How a run ended, for the log and the tests. The page learns done or cancelled, and the reason
// (field r of the closing notification, see submit_commands.h).
enum class SubmissionEnd {
  nothingToSend,  // done: nothing unsent, no file made
  sent,           // done: uploaded with a status of 200 to 299, files deleted, rows marked
  cancelled,      // cancel flag seen after exporting or packing
  failed,         // export, packing, archive (also while uploading) or library failure; files left
  unreachable,    // no reply from the service; files left
  refused,        // the service replied with a status outside 200 to 299; files left
};

// The reasons (field r) of the closing notification.
inline constexpr std::string_view kReasonSent = "sent";
inline constexpr std::string_view kReasonNothing = "nothing";
inline constexpr std::string_view kReasonCancelled = "cancelled";
inline constexpr std::string_view kReasonNoService = "noservice";
inline constexpr std::string_view kReasonStatus = "status";
inline constexpr std::string_view kReasonUnreachable = "unreachable";
inline constexpr std::string_view kReasonFailed = "failed";

// The closing notification's text: "|r<reason>", then "|s<status>" when status is not 0, then
// "|e<detail>" (every "|" made ":") when there is one.
std::string endReason(std::string_view reason, std::string_view detail = {}, long status = 0);

// Marks as sent exactly the exported rows that are still unsent and unchanged since they were
// selected: rows stored, changed or replaced while the run was under way stay unsent. One
// statement per table, both in one transaction: when either fails nothing is marked. Throws
// library::CppSQLite3Exception.
void markExported(library::TrackLibrary& library, const ExportResult& exported);

// The submission worker's body. Worker thread only; returns once message 1132 has been handled.
// cancel is the submission's cancel flag (cancelSubmit, the host's cancelAll).
SubmissionEnd runSubmission(core::Host& host, library::TrackLibrary& library,
                            const std::string& serviceUrl, const std::atomic<bool>& cancel);

// Message handlers, window thread.
void handleSubmitEnded(const core::Host& host, const platform::Message& message);
void handleSubmitProgress(const core::Host& host, const platform::Message& message);
void handleSubmitSettled(const core::Host& host, const platform::Message& message);

}  // namespace pulsewright::submit
