#include "scan/scan_commands.h"

#include "core/messages.h"
#include "scan/tag_tempo_commands.h"

namespace pulsewright::scan {

ScanCommands::ScanCommands(core::Host& host, library::TrackLibrary& library, TempoModule* tempoModule)
    : ScanCommands(host, library, tempoModule != nullptr ? &tempoModule->processor() : nullptr) {
  if (tempoModule != nullptr) detection_.setTempoReport(tempoModule->tempoReport());
}

ScanCommands::ScanCommands(core::Host& host, library::TrackLibrary& library, AudioProcessor& processor)
    : ScanCommands(host, library, &processor) {}

ScanCommands::ScanCommands(core::Host& host, library::TrackLibrary& library, AudioProcessor* processor)
    : folderScan_(host, library), detection_(host, library, processor) {
  install(host);
  installTagTempoCommands(host, library);
}

void ScanCommands::install(core::Host& host) {
  namespace msg = core::message;
  host.registerCommand("scanFiles", [this](const std::string& arguments) { return folderScan_.scanFiles(arguments); });
  host.registerCommand("cancelScan", [this, &host](const std::string&) {
    return cancelScan(host.flags(), detection_.mp3Decoder(), detection_.wmaDecoder());
  });
  host.registerCommand("getBPM", [this](const std::string& arguments) { return detection_.getBPM(arguments); });

  host.registerHandler(msg::kFileScan, [this](const platform::Message& m) { folderScan_.handleScanMessage(m); });
  host.registerHandler(msg::kDecodeProgress, [this](const platform::Message& m) { detection_.onDecodeProgress(m); });
  host.registerHandler(msg::kDecodeFinished, [this](const platform::Message& m) { detection_.onDecodeFinished(m); });
  host.registerHandler(msg::kTempo, [this](const platform::Message& m) { detection_.onTempo(m); });
  host.registerHandler(msg::kAnalysisProgress, [this](const platform::Message& m) { detection_.onAnalysisProgress(m); });
  host.registerHandler(msg::kAnalysisEnded, [this](const platform::Message& m) { detection_.onAnalysisEnded(m); });
  host.registerHandler(msg::kStartDetection, [this](const platform::Message& m) { detection_.startDetection(m); });
}

ScanCommands::~ScanCommands() = default;

void ScanCommands::shutdown() { detection_.shutdown(); }

}  // namespace pulsewright::scan
