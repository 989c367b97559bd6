#pragma once
// The page's submission commands and the handlers of the messages the submission worker sends.
//
// Commands (window thread): submitBPM starts a run and replies empty text; cancelSubmit sets the
// cancel flag. Notifications: onSubmitProgress "<percent>|<stage>" while a run works, then exactly
// one of onSubmitDone or onSubmitCancelled. Their text, once empty, now tells why the run ended
// (a page that does not read it works as before):
//   onSubmitDone      "|rsent"             uploaded, the service took it (status 200 to 299)
//                     "|rnothing"          nothing new to send; nothing was sent
//   onSubmitCancelled "|rcancelled"        cancelled by the page
//                     "|rnoservice"        no service is configured
//                     "|rstatus|s<code>"   the service answered with that status
//                     "|runreachable|e<why>"  the service could not be reached
//                     "|rfailed|e<why>"    the export, the archive or the library failed
// After any onSubmitCancelled nothing is marked as sent and the rows go again next time.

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
