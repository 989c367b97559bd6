#include "scan/folder_scan.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include "core/c_format.h"
#include "core/field_record.h"
#include "core/registry_text.h"
#include "library/track_records.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/folder_listing.h"
#include "platform/log.h"
#include "scan/mp3_decoder.h"
#include "scan/mp4_tracks.h"
#include "scan/scan_messages.h"
#include "scan/wma_decoder.h"

namespace pulsewright::scan {
namespace {

enum ScanMessage : std::uint32_t { kData = 1, kCancelled = 2, kDone = 3 };
// Records of found files in one message to the window thread: about one page's worth.
constexpr std::size_t kRecordsPerBatch = 64;

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 letters stay intact and the length
// stays the same.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered) c = asciiLower(c);
  return lowered;
}

// The path of an entry of folder.
std::string inFolder(const std::string& folder, const std::string& name) {
  return folder + platform::folderSeparator() + name;
}

// The lower-cased name when it still names this entry (a case-insensitive file system), else the
// real name: a lower-cased path that names nothing, or another file, helps nobody.
std::string walkName(const std::string& folder, const std::string& realName) {
  std::string lowered = asciiLower(realName);
  if (lowered == realName) return lowered;
  return platform::sameEntry(inFolder(folder, realName), inFolder(folder, lowered)) ? lowered
                                                                                    : realName;
}

bool isFolderEntry(const std::string& path, platform::FolderEntry::Type type) {
  if (type == platform::FolderEntry::Type::folder) return true;
  if (type == platform::FolderEntry::Type::notFolder) return false;
  return platform::isFolder(path);
}

platform::Message scanMessage(std::uint32_t kind, std::string text = {}) {
  platform::Message message;
  message.id = scan::message::kFileScan;
  message.w = kind;
  message.text = std::move(text);
  return message;
}

// A regular file of no bytes holds no audio, whatever its name: it is not reported as found.
bool isEmptyFile(const std::string& path) {
  const platform::PathStatus status = platform::pathStatus(path);
  return status.kind == platform::PathStatus::Kind::regularFile && status.bytes == 0;
}

// A named audio file the scan lists: not empty, and not a film under an MP4 name.
bool listable(const std::string& name, const std::string& path, core::FormatScope scope) {
  if (!core::isScannedAudioName(name, scope) || isEmptyFile(path)) return false;
  const core::AudioFormat* format = core::audioFormatOf(name);
  return format->tags != core::TagKind::mp4 || !mp4HoldsVideo(path);
}

// Tag reading is mostly waiting for the file system and parsing: a reader per core, up to 8 (past
// that the walk and the page's side set the pace).
std::size_t tagReaderCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min<std::size_t>(cores, 8);
}

}  // namespace

bool hasAudioFileSuffix(const std::string& name) {
  // Also keeps size() - 4 below from wrapping round. ".mp3" alone has 4 bytes and is refused;
  // "a.mp3" has 5 and goes on.
  if (name.size() <= 4) return false;
  const std::string suffix = asciiLower(name.substr(name.size() - 4));
  return suffix == ".mp3" || suffix == ".wma";
}

std::string FolderWalk::endText() const {
  const auto lines = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : "\n") + item;
    return text;
  };
  core::FieldWriter text;
  text.add('x', core::formatD(static_cast<long long>(passedOverFiles_)))
      .add('d', core::formatD(static_cast<long long>(unreadFolders_)));
  if (!passedOverNames_.empty()) text.add('X', lines(passedOverNames_));
  if (!unreadFolderNames_.empty()) text.add('D', lines(unreadFolderNames_));
  return std::move(text).text();
}

namespace {

// A path as one line of a field value: "|" shown as ":", line breaks as "?". For telling the
// user which entry it was, never for finding it again.
std::string shownPath(const std::string& path) {
  std::string shown = core::withoutFieldSeparators(path);
  for (char& c : shown) {
    if (c == '\n' || c == '\r') c = '?';
  }
  return shown;
}

}  // namespace

void FolderWalk::folderNotRead(const std::string& folder, const std::string& why) {
  ++unreadFolders_;
  if (unreadFolderNames_.size() < kMaxNamedEntries)
    unreadFolderNames_.push_back(shownPath(folder) + "\t" + why);
}

void FolderWalk::filePassedOver(const std::string& path) {
  ++passedOverFiles_;
  if (passedOverNames_.size() < kMaxNamedEntries) passedOverNames_.push_back(shownPath(path));
}

bool FolderWalk::stopped() { return deliveryFailed_ || services_.stopRequested(); }

void FolderWalk::runFolderScan(const std::string& arguments) {
  const core::FieldRecord record = core::parseFieldRecord(arguments);
  const std::string& path = record['p'];
  const bool withSubfolders = record['s'] == "1";
  scanRecord_.clear();
  const platform::PathStatus::Kind kind = platform::pathStatus(path).kind;
  if (kind != platform::PathStatus::Kind::none && kind != platform::PathStatus::Kind::folder) {
    examineFile(path);
  } else {
    walkFolder(path, withSubfolders);
  }
  deliverReadFiles(0);
  if (services_.flush && !services_.flush()) deliveryFailed_ = true;
}

void FolderWalk::walkFolder(const std::string& folder, bool withSubfolders) {
  platform::FolderListing listing(folder);
  if (!listing) {
    const std::string& why = listing.error();
    platform::logInfo("scan: cannot list ", folder, ": ", why);
    folderNotRead(folder, why);
    return;
  }
  if (const std::optional<platform::FolderIdentity> self = listing.identity();
      self && !visitedFolders_.insert(*self).second) {
    return;  // reached again through a link
  }
  // Hidden work files of a killed tag edit or copy are the program's own: they go.
  platform::removeStaleWorkFiles(folder);
  for (;;) {
    if (stopped()) return;
    const std::optional<platform::FolderEntry> entry = listing.next();
    if (!entry) return;
    const std::string& realName = entry->name;
    if (realName.find('|') != std::string::npos) {
      // A record cannot carry the name: the page is told how many were passed over.
      platform::logInfo("scan: passed over a name with \"|\" in ", folder);
      if (withSubfolders && isFolderEntry(inFolder(folder, realName), entry->type)) {
        folderNotRead(inFolder(folder, realName),
                      "its name holds a vertical bar, which cannot be listed");
      } else if (core::isScannedAudioName(realName, services_.scope)) {
        filePassedOver(inFolder(folder, realName));
      }
      continue;
    }
    const std::string name = walkName(folder, realName);
    const std::string path = inFolder(folder, name);
    if (withSubfolders && isFolderEntry(path, entry->type)) {
      walkFolder(path, true);
    } else if (listable(name, path, services_.scope)) {
      reportAudioFile(folder, name, path);
    }
  }
}

void FolderWalk::examineFile(const std::string& path) {
  const std::size_t slash = platform::lastFolderSeparator(path);
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (listable(name, path, services_.scope)) reportAudioFile(folder, name, path);
}

FolderWalk::FolderWalk(FolderWalkServices services)
    : services_(std::move(services)),
      readAhead_(std::make_unique<ReadAhead>(
          services_.tagReaders, [this](const std::string& path) { return readTags(path); })) {}

// The part of a record read from the file itself: its tags, then its tag tempo.
std::string FolderWalk::readTags(const std::string& path) const {
  if (!services_.withTagTempo) return services_.tags.readTrackTags(path, false);
  core::TagReader::ScannedTags scanned = services_.tags.readScannedTags(path);
  if (scanned.tagTempo) scanned.record += "|T" + core::formatF(*scanned.tagTempo);
  return std::move(scanned.record);
}

void FolderWalk::reportAudioFile(const std::string& folder, const std::string& name,
                                 const std::string& path) {
  recordHeads_.push_back("|D" + folder + "|F" + name);
  readAhead_->add(path);
  // A few files per reader stay ahead of the one delivered, which keeps every reader busy.
  deliverReadFiles(services_.tagReaders * 4);
}

void FolderWalk::deliverReadFiles(std::size_t keep) {
  while (readAhead_->waiting() > keep) {
    // As when each file was read as the walk came to it: nothing after a stop goes out.
    if (stopped()) {
      readAhead_->discard();
      recordHeads_.clear();
      return;
    }
    if (services_.flush && !readAhead_->oldestReady() && !services_.flush()) {
      deliveryFailed_ = true;
      continue;
    }
    auto [path, tags] = readAhead_->take();
    scanRecord_ = std::move(recordHeads_.front()) + tags;
    recordHeads_.pop_front();
    // Looked up as the record goes out, so it holds what the library holds then.
    std::string tempo;
    try {
      tempo = services_.tempoByPath(path);
    } catch (const std::exception& e) {
      // The file is still listed; it just shows no stored tempo.
      platform::logError("scan: tempo lookup for ", path, " failed: ", e.what());
    }
    scanRecord_ += "|B" + tempo;
    if (!services_.deliver(scanRecord_)) deliveryFailed_ = true;
  }
}

FolderScan::FolderScan(core::Host& host, library::TrackLibrary& library,
                       std::atomic<bool>& cancelRequested)
    : host_(host),
      cancelRequested_(cancelRequested),
      library_(library) {}

core::FormatScope scanFormatScope(core::Host& host) {
  return core::formatScopeOf(
      core::RegistryText(host.settings(), core::kScanFormatsSetting).value());
}

std::string FolderScan::scanFiles(const std::string& arguments) {
  cancelRequested_ = false;
  const std::uint64_t ticket = latestTicket_ + 1;
  latestTicket_ = ticket;  // a scan still running sees itself superseded and ends
  const core::FormatScope scope = scanFormatScope(host_);  // settings are read on this thread
  host_.startWorker("folder-scan",
                    [this, arguments, ticket, scope] { runScan(arguments, ticket, scope); });
  host_.giveFocus();
  return {};
}

void FolderScan::runScan(const std::string& arguments, std::uint64_t ticket,
                         core::FormatScope scope) {
  {
    std::unique_lock lock(turnMutex_);
    turn_.wait(lock, [&] { return finishedTicket_ + 1 == ticket; });
  }
  // Hands the turn on however this run ends.
  struct TurnRelease {
    FolderScan& scan;
    std::uint64_t ticket;
    ~TurnRelease() {
      std::lock_guard lock(scan.turnMutex_);
      scan.finishedTicket_ = ticket;
      scan.turn_.notify_all();
    }
  } release{*this, ticket};

  platform::WindowThread& window = host_.window();
  // Records go to the window thread several at a time: one wait per batch, not per file.
  library::RowBatch records;
  FolderWalk walk(FolderWalkServices{
      host_.tags(),
      [this](const std::string& path) { return library::tempoByPath(library_, path); },
      [this, ticket] { return cancelRequested_ || superseded(ticket); },
      [this, ticket, &records](const std::string& record) {
        records.add(record);
        return records.rows() < kRecordsPerBatch || sendRecords(ticket, records);
      },
      true, scope, tagReaderCount(),
      [this, ticket, &records] { return sendRecords(ticket, records); }});
  if (!superseded(ticket)) walk.runFolderScan(arguments);
  const bool cancelled = cancelRequested_ || superseded(ticket);
  window.send(scanMessage(cancelled ? kCancelled : kDone, walk.endText()));
}

bool FolderScan::sendRecords(std::uint64_t ticket, library::RowBatch& records) {
  if (records.rows() == 0) return true;
  platform::Message message = scanMessage(kData, records.take());
  message.l = static_cast<std::int64_t>(ticket);  // a newer scan's handler drops what is left
  return host_.window().send(std::move(message));
}

void FolderScan::handleScanMessage(const platform::Message& message) {
  const auto ticket = static_cast<std::uint64_t>(message.l);
  switch (message.w) {
    case kData:
      // A cancel, or a newer scan, from inside onFileScanData (or between two batches) stops the
      // records after it, as it stops the walk.
      library::forEachRow(message.text, [this, ticket](std::string_view record) {
        if (cancelRequested_ || superseded(ticket)) return false;
        host_.notifyPage("onFileScanData", record);
        return true;
      });
      break;
    case kCancelled: host_.notifyPage("onFileScanCancelled", message.text); break;
    case kDone: host_.notifyPage("onFileScanDone", message.text); break;
    default: break;
  }
}

// Does not wait for the scan: the walk sees the flag at its next stopped() test, so a file already
// being reported is still delivered first.
std::string cancelScan(std::atomic<bool>& cancelRequested, Mp3Decoder& mp3, WmaDecoder& wma) {
  cancelRequested = true;
  mp3.requestStop();
  wma.stop();
  return {};
}

}  // namespace pulsewright::scan
