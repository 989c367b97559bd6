/*
 * Ties the page's commands to the submission worker, and the worker's messages back to page
 * functions. One cancel flag, made at installation, is shared by both commands, the host's
 * cancelAll and the run. Starting a run clears it; the run reads it while exporting and packing.
 */
#include "submit/submit_commands.h"

#include <atomic>
#include <memory>

#include "core/host.h"
#include "library/track_library.h"
#include "platform/log.h"
#include "submit/submission_run.h"
#include "submit/submit_messages.h"
#include "submit/upload_request.h"

namespace pulsewright::submit {

namespace {

// submitBPM: window thread. Clears the cancel flag and starts the submission worker. With no
// service configured the run ends at once, as cancelled, after this command has returned: no
// file is written and nothing is marked.
std::string submitBPM(core::Host& host, library::TrackLibrary& library,
                      const std::optional<std::string>& serviceUrlOverride,
                      const std::shared_ptr<std::atomic<bool>>& cancel) {
  *cancel = false;
  std::string serviceUrl = serviceUrlFor(host.settings(), serviceUrlOverride);
  if (serviceUrl.empty()) {
    platform::logWarning(
        "submitBPM: no submission service is configured (set the ServiceURL setting or start "
        "with --service-url URL); nothing was sent");
    // Posted, not sent, so the handler runs later; w = 0 makes it call onSubmitCancelled, with the
    // text "|rnoservice".
    host.window().post(platform::Message{message::kSubmitEnded, 0, 0, endReason(kReasonNoService)});
    return {};
  }
  // The closure owns the URL because the run keeps only a reference to it, and its share of the
  // flag keeps that alive until the worker ends.
  const bool started =
      host.startWorker("submission", [&host, &library, cancel, url = std::move(serviceUrl)] {
        runSubmission(host, library, url, *cancel);
      });
  if (!started) platform::logWarning("submitBPM: the host is shutting down; no run started");
  return {};
}

}  // namespace

void install(core::Host& host, library::TrackLibrary& library,
             const std::optional<std::string>& serviceUrlOverride) {
  // Done here, before any worker exists; the call in uploadSubmission then finds the client
  // already set up.
  initUploadClient();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  host.registerCancelAll([cancel] { *cancel = true; });
  host.registerCommand("submitBPM",
                       [&host, &library, serviceUrlOverride, cancel](const std::string&) {
                         return submitBPM(host, library, serviceUrlOverride, cancel);
                       });
  // Setting the flag has no effect once the upload has begun; that stops early only when the
  // window is stopping.
  host.registerCommand("cancelSubmit", [cancel](const std::string&) {
    *cancel = true;
    return std::string();
  });
  host.registerHandler(message::kSubmitEnded, [&host](const platform::Message& message) {
    handleSubmitEnded(host, message);
  });
  host.registerHandler(message::kSubmitProgress, [&host](const platform::Message& message) {
    handleSubmitProgress(host, message);
  });
}

}  // namespace pulsewright::submit
