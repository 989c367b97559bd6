/*
 * Connects the scan subsystem to the host: construction builds the folder scan and the detection
 * run around one cancel flag, then registers the commands and window message handlers that forward
 * to them. The public constructors both end in the private one, which takes a processor that may
 * be null. Two commands work on the host's scan format setting alone.
 */
#include "scan/scan_commands.h"

#include "core/field_record.h"
#include "core/registry_text.h"
#include "scan/scan_messages.h"
#include "scan/tag_tempo_commands.h"

namespace pulsewright::scan {

ScanCommands::ScanCommands(core::Host& host, library::TrackLibrary& library,
                           TempoModule* tempoModule,
                           const std::shared_ptr<std::atomic<bool>>& copyCancel)
    : ScanCommands(host, library, tempoModule != nullptr ? &tempoModule->processor() : nullptr,
                   copyCancel) {
  // Set in the body because detection_ exists only once the delegated constructor has finished.
  if (tempoModule != nullptr) detection_.setTempoReport(tempoModule->tempoReport());
}

ScanCommands::ScanCommands(core::Host& host, library::TrackLibrary& library,
                           AudioProcessor& processor,
                           const std::shared_ptr<std::atomic<bool>>& copyCancel)
    : ScanCommands(host, library, &processor, copyCancel) {}

// cancelRequested_ is declared before folderScan_ and detection_, so it is already allocated when
// their initializers dereference it; keep that order.
ScanCommands::ScanCommands(core::Host& host, library::TrackLibrary& library,
                           AudioProcessor* processor,
                           const std::shared_ptr<std::atomic<bool>>& copyCancel)
    : folderScan_(host, library, *cancelRequested_),
      detection_(host, library, processor, *cancelRequested_) {
  host.registerCancelAll([cancel = cancelRequested_] { *cancel = true; });
  registerCommands(host);
  installTagTempoCommands(host, library, copyCancel);
}

void ScanCommands::registerCommands(core::Host& host) {
  host.registerCommand("scanFiles", [this](const std::string& arguments) {
    return folderScan_.scanFiles(arguments);
  });
  // One command serves both jobs: it gets the shared flag and the detection run's two decoders.
  host.registerCommand("cancelScan", [this](const std::string&) {
    return cancelScan(*cancelRequested_, detection_.mp3Decoder(), detection_.wmaDecoder());
  });
  host.registerCommand(
      "getBPM", [this](const std::string& arguments) { return detection_.getBPM(arguments); });
  // Replies in the field form the setter reads: f is mp3wma for the classic scope, otherwise all.
  host.registerCommand("scanFormatSetting", [&host](const std::string&) {
    return std::string(scanFormatScope(host) == core::FormatScope::classic ? "|fmp3wma" : "|fall");
  });
  // Whatever f holds, one of two values is stored: kClassicScanFormats on an exact match, else
  // "all".
  host.registerCommand("setScanFormatSetting", [&host](const std::string& arguments) {
    core::RegistryText setting(host.settings(), core::kScanFormatsSetting);
    setting = core::parseFieldRecord(arguments)['f'] == core::kClassicScanFormats
                  ? std::string(core::kClassicScanFormats)
                  : std::string("all");
    return std::string();
  });

  // Only this message goes to the folder scan; the six below belong to the detection run.
  host.registerHandler(message::kFileScan,
                       [this](const platform::Message& m) { folderScan_.handleScanMessage(m); });
  host.registerHandler(message::kDecodeProgress,
                       [this](const platform::Message& m) { detection_.onDecodeProgress(m); });
  host.registerHandler(message::kDecodeFinished,
                       [this](const platform::Message& m) { detection_.onDecodeFinished(m); });
  host.registerHandler(message::kTempo,
                       [this](const platform::Message& m) { detection_.onTempo(m); });
  host.registerHandler(message::kAnalysisProgress,
                       [this](const platform::Message& m) { detection_.onAnalysisProgress(m); });
  host.registerHandler(message::kAnalysisEnded,
                       [this](const platform::Message& m) { detection_.onAnalysisEnded(m); });
  host.registerHandler(message::kStartDetection,
                       [this](const platform::Message& m) { detection_.startDetection(m); });
}

// Members go in reverse order, so the detection run and the folder scan end before this object's
// share of the flag is released.
ScanCommands::~ScanCommands() = default;

void ScanCommands::shutdown() { detection_.shutdown(); }

// Constructing the subsystem is what registers everything, and the handlers capture a raw this:
// dropping the returned pointer early would leave the host calling into a destroyed object.
std::unique_ptr<ScanSubsystem> install(core::Host& host, library::TrackLibrary& library,
                                       TempoModule* tempoModule,
                                       const std::shared_ptr<std::atomic<bool>>& copyCancel) {
  return std::make_unique<ScanSubsystem>(host, library, tempoModule, copyCancel);
}

}  // namespace pulsewright::scan
