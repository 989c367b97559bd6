#pragma once
// The page's submission commands and the handlers of the messages the submission worker sends.

#include <optional>
#include <string>

namespace pulsewright::core {
class Host;
}
namespace pulsewright::library {
class TrackLibrary;
}

namespace pulsewright::submit {

// Registers submitBPM and cancelSubmit and the handlers of messages 1132 (onSubmitDone or
// onSubmitCancelled) and 1133 (onSubmitProgress). Call during installation, before the window
// thread starts; host and library must outlive every worker. serviceUrlOverride, when given and
// not empty, is the service URL of every run, in place of the ServiceURL setting.
void installSubmitCommands(core::Host& host, library::TrackLibrary& library,
                           std::optional<std::string> serviceUrlOverride);

}  // namespace pulsewright::submit
