#pragma once
// The submission subsystem's plug-in: submitBPM, submitPreview and cancelSubmit, the handlers
// of the messages the submission worker sends (submit/submit_messages.h) and the run's cancel
// flag. The commands, the page functions and their texts are in docs/protocol.md.
//
// Threads: the commands and the handlers run on the window thread, the run on a host worker.

#include <optional>
#include <string>

namespace pulsewright::core {
class Host;
}
namespace pulsewright::library {
class TrackLibrary;
}

namespace pulsewright::submit {

// Installation, before the window thread starts; host and library must outlive every worker.
// serviceUrlOverride, when given and not empty, is the service URL of every run, in place of the
// ServiceURL setting.
void install(core::Host& host, library::TrackLibrary& library,
             const std::optional<std::string>& serviceUrlOverride);

}  // namespace pulsewright::submit
