#include "submit/submit_commands.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/host.h"
#include "library/track_library.h"
#include "platform/log.h"
#include "submit/submission_run.h"
#include "submit/submit_messages.h"
#include "submit/upload_request.h"

namespace pulsewright::submit {

namespace {

// The submission's state shared by its commands and its worker.
struct SubmitState {
  std::atomic<bool> cancel{false};
  // Set while a run is under way, from submitBPM until the run has deleted its files and marked
  // its rows. Two runs at once would write the same export file and archive under each other
  // (one run's upload then reads what the other is writing) and send the same rows twice.
  std::atomic<bool> running{false};
};

// Clears the running flag when the run (or the attempt to start one) is over.
class RunningClaim {
 public:
  explicit RunningClaim(std::shared_ptr<SubmitState> state) : state_(std::move(state)) {}
  ~RunningClaim() {
    if (state_) state_->running = false;
  }
  RunningClaim(RunningClaim&&) noexcept = default;
  RunningClaim& operator=(RunningClaim&&) = delete;
  RunningClaim(const RunningClaim&) = delete;
  RunningClaim& operator=(const RunningClaim&) = delete;

 private:
  std::shared_ptr<SubmitState> state_;
};

// submitBPM: window thread. Clears the cancel flag and starts the submission worker; refused
// (an "Error: " reply, nothing started) while a run is under way. With no service configured
// the run ends at once, as cancelled, after this command has returned: no file is written and
// nothing is marked.
std::string submitBPM(core::Host& host, library::TrackLibrary& library,
                      const std::optional<std::string>& serviceUrlOverride,
                      const std::shared_ptr<SubmitState>& state) {
  if (state->running.exchange(true)) {
    throw std::runtime_error("a submission is already running; wait for its end");
  }
  auto claim = std::make_shared<RunningClaim>(state);
  state->cancel = false;
  std::string serviceUrl = serviceUrlFor(host.settings(), serviceUrlOverride);
  if (serviceUrl.empty()) {
    platform::logWarning(
        "submitBPM: no submission service is configured (set the ServiceURL setting or start "
        "with --service-url URL); nothing was sent");
    host.window().post(platform::Message{message::kSubmitEnded, 0, 0, endReason(kReasonNoService)});
    return {};
  }
  const bool started = host.startWorker(
      "submission", [&host, &library, state, claim, url = std::move(serviceUrl)]() mutable {
        runSubmission(host, library, url, state->cancel);
        claim.reset();  // the run is over: its files are gone and its rows are marked
      });
  if (!started) platform::logWarning("submitBPM: the host is shutting down; no run started");
  return {};
}

}  // namespace

void install(core::Host& host, library::TrackLibrary& library,
             const std::optional<std::string>& serviceUrlOverride) {
  initUploadClient();
  auto state = std::make_shared<SubmitState>();
  host.registerCancelAll([state] { state->cancel = true; });
  host.registerCommand("submitBPM",
                       [&host, &library, serviceUrlOverride, state](const std::string&) {
                         return submitBPM(host, library, serviceUrlOverride, state);
                       });
  host.registerCommand("submitPreview", [&host, &library, serviceUrlOverride](const std::string&) {
    return previewText(
        previewSubmission(library, serviceUrlFor(host.settings(), serviceUrlOverride)));
  });
  host.registerCommand("cancelSubmit", [state](const std::string&) {
    state->cancel = true;
    return std::string();
  });
  host.registerHandler(message::kSubmitEnded, [&host](const platform::Message& message) {
    handleSubmitEnded(host, message);
  });
  host.registerHandler(message::kSubmitProgress, [&host](const platform::Message& message) {
    handleSubmitProgress(host, message);
  });
  host.registerHandler(message::kSubmitSettled, [&host](const platform::Message& message) {
    handleSubmitSettled(host, message);
  });
}

}  // namespace pulsewright::submit
