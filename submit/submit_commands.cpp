#include "submit/submit_commands.h"

#include "core/host.h"
#include "core/messages.h"
#include "library/track_library.h"
#include "platform/log.h"
#include "submit/submission_run.h"
#include "submit/upload_request.h"

namespace pulsewright::submit {

namespace {

// submitBPM: window thread. Clears the cancel flag and starts the submission worker. With no
// service configured the run ends at once, as cancelled, after this command has returned: no
// file is written and nothing is marked.
std::string submitBPM(core::Host& host, library::TrackLibrary& library,
                      const std::optional<std::string>& serviceUrlOverride) {
  host.flags().submitCancel = false;
  std::string serviceUrl = serviceUrlFor(host.settings(), serviceUrlOverride);
  if (serviceUrl.empty()) {
    platform::logWarning(
        "submitBPM: no submission service is configured (set the ServiceURL setting or start "
        "with --service-url URL); nothing was sent");
    host.window().post(platform::Message{core::message::kSubmitEnded, 0, 0, endReason(kReasonNoService)});
    return {};
  }
  const bool started = host.startWorker("submission", [&host, &library, url = std::move(serviceUrl)] {
    runSubmission(host, library, url);
  });
  if (!started) platform::logWarning("submitBPM: the host is shutting down; no run started");
  return {};
}

}  // namespace

void installSubmitCommands(core::Host& host, library::TrackLibrary& library,
                           std::optional<std::string> serviceUrlOverride) {
  initUploadClient();
  host.registerCommand("submitBPM", [&host, &library, serviceUrlOverride](const std::string&) {
    return submitBPM(host, library, serviceUrlOverride);
  });
  host.registerCommand("cancelSubmit", [&host](const std::string&) {
    host.flags().submitCancel = true;
    return std::string();
  });
  host.registerHandler(core::message::kSubmitEnded,
                       [&host](const platform::Message& message) { handleSubmitEnded(host, message); });
  host.registerHandler(core::message::kSubmitProgress, [&host](const platform::Message& message) {
    handleSubmitProgress(host, message);
  });
}

}  // namespace pulsewright::submit
