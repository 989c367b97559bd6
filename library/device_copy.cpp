#include "library/device_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/device_names.h"
#include "library/m3u8_writer.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace pulsewright::library {
namespace {

std::string baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += core::withoutFieldSeparators(line);
  }
  return text;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files the earlier copy's playlist file names that lie directly in the folder, exist and are
// not made again by this copy.
// Earlier copies that the user chose to keep stay this playlist's: the playlist file names each
// on a comment line of its own, which players pass over.
constexpr std::string_view kKeptPrefix = "#PULSEWRIGHT-KEPT:";

std::vector<std::string> keptLines(const std::string& text, const std::string& folder) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.substr(0, kKeptPrefix.size()) == kKeptPrefix) {
      paths.push_back(folder + "/" + std::string(line.substr(kKeptPrefix.size())));
    }
    start = end + 1;
  }
  return paths;
}

// The names the earlier copy's playlist file gives to files directly in the folder.
std::vector<std::string> ownedNames(const DeviceCopyPlan& plan) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(plan.playlistFile, error)) return {};
  const std::string text = readWholeFile(plan.playlistFile);
  std::vector<std::string> paths = readM3u8Paths(text, plan.folder);
  for (std::string& kept : keptLines(text, plan.folder)) paths.push_back(std::move(kept));
  std::vector<std::string> owned;
  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.substr(0, slash) != plan.folder) continue;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || path == plan.playlistFile) continue;
    if (std::find(owned.begin(), owned.end(), name) == owned.end()) owned.push_back(name);
  }
  return owned;
}

std::vector<std::string> staleCopies(const DeviceCopyPlan& plan) {
  std::set<std::string> kept;
  for (const auto& item : plan.items) kept.insert(item.name);
  std::vector<std::string> stale;
  std::error_code error;
  for (const std::string& name : plan.owned) {
    if (kept.count(name) == 0 &&
        std::filesystem::is_regular_file(plan.folder + "/" + name, error)) {
      stale.push_back(name);
    }
  }
  return stale;
}

DeviceCopyPlan makePlan(TrackLibrary& library, const core::FieldRecord& args) {
  const std::string& destination = args['p'];
  if (!platform::isFullPath(destination)) {
    throw std::invalid_argument("the destination is not a full path: \"" + destination + "\"");
  }
  std::string base = destination;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folderName = playlistFolderName(args['n']);
  DeviceCopyPlan plan;
  plan.folder = (base == "/" ? "" : base) + "/" + folderName;
  plan.playlistFile = plan.folder + "/" + folderName + ".m3u8";

  core::TextSplitter splitter{args['o'], ","};
  std::string piece;
  while (splitter.nextToken(piece)) {
    LibraryQuery row =
        library.query("SELECT LastPath, BPM, PlayLen, Artist, Title FROM tracks WHERE id = ?1",
                      {std::int64_t{core::readWhole(piece)}});
    const std::string source = row.atEnd() ? std::string() : row.textOrEmpty(0);
    const auto size = source.empty() ? std::nullopt : platform::regularFileSize(source);
    ++plan.listed;
    if (!size) {
      if (plan.missing++ == 0) {
        plan.firstMissing =
            row.atEnd() ? "track " + core::formatD(static_cast<long long>(core::readWhole(piece))) +
                              " is not in the library"
                        : source;
      }
      continue;
    }
    DeviceCopyItem item;
    item.source = source;
    item.name = deviceCopyName(static_cast<int>(plan.items.size()) + 1, baseName(source));
    item.bytes = *size;
    item.bpm = core::readDecimal(row.textOrEmpty(1));
    item.seconds = static_cast<std::int64_t>(core::readDecimal(row.textOrEmpty(2)) + 0.5);
    item.artist = row.textOrEmpty(3);
    item.title = row.textOrEmpty(4);
    plan.bytesNeeded += item.bytes;
    plan.items.push_back(std::move(item));
  }
  plan.bytesFree = platform::freeBytes(plan.folder);
  plan.owned = ownedNames(plan);
  plan.stale = staleCopies(plan);
  return plan;
}

bool ensureFolder(const std::string& folder, DeviceCopyReport& report) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) {
    report.errors.push_back("cannot make the folder " + folder + ": " + error.message());
    report.stopped = true;
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    report.errors.push_back("cannot write into " + folder + ": " + std::strerror(errno));
    report.stopped = true;
    return false;
  }
  return true;
}

void removeStale(const DeviceCopyPlan& plan, bool remove, DeviceCopyReport& report,
                 std::vector<std::string>& kept) {
  for (const std::string& name : plan.stale) {
    if (!remove) {
      ++report.staleKept;
      kept.push_back(name);
      continue;
    }
    const std::string path = plan.folder + "/" + name;
    if (::unlink(path.c_str()) == 0) {
      ++report.removed;
    } else {
      report.errors.push_back("cannot remove the earlier copy " + path + ": " +
                              std::strerror(errno));
      kept.push_back(name);
    }
  }
}

void copyItems(const DeviceCopyPlan& plan, const core::FieldRecord& args,
               const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
               const TempoTagWriter& tagWriter, std::size_t chunkSize, DeviceCopyReport& report,
               std::vector<PlaylistEntry>& copies) {
  const bool writeTags = args['w'] != "0" && static_cast<bool>(tagWriter);
  std::uint64_t finished = 0;
  for (const DeviceCopyItem& item : plan.items) {
    const std::string destination = plan.folder + "/" + item.name;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, error)) &&
        std::find(plan.owned.begin(), plan.owned.end(), item.name) == plan.owned.end()) {
      finished += item.bytes;
      ++report.failed;
      report.errors.push_back(destination + " is not a copy of this playlist; it was left alone");
      continue;
    }
    const auto progress = [&](std::uint64_t copied) {
      if (cancel) {
        sendProgress(CopyStage::cancelled, 0);
        return platform::CopyDecision::stop;
      }
      sendProgress(CopyStage::copying, copyPercent(finished + copied, plan.bytesNeeded));
      return platform::CopyDecision::proceed;
    };
    const platform::CopyResult result =
        platform::copyFile(item.source, destination, progress, chunkSize);
    if (result.outcome == platform::CopyOutcome::stopped || cancel) {
      report.cancelled = true;
      return;
    }
    finished += item.bytes;
    if (result.outcome == platform::CopyOutcome::failed) {
      ++report.failed;
      report.errors.push_back(result.error);
      continue;
    }
    ++report.copied;
    copies.push_back(PlaylistEntry{destination, item.seconds, item.artist, item.title});
    if (!writeTags || item.bpm <= 0) continue;
    const std::string tagError = tagWriter(destination, item.bpm);
    if (tagError.empty()) {
      ++report.tagsWritten;
    } else {
      ++report.tagsFailed;
      report.errors.push_back("tempo tag of " + destination + ": " + tagError);
    }
  }
}

}  // namespace

DeviceCopyPlan planDeviceCopy(TrackLibrary& library, const std::string& arguments) {
  return makePlan(library, core::parseFieldRecord(arguments));
}

std::string planRecord(const DeviceCopyPlan& plan) {
  core::FieldWriter writer;
  writer.add('f', core::withoutFieldSeparators(plan.folder))
      .add('l', core::withoutFieldSeparators(plan.playlistFile))
      .add('n', core::formatD(static_cast<long long>(plan.items.size())))
      .add('m', core::formatD(plan.missing))
      .add('b', std::to_string(plan.bytesNeeded))
      .add('a', plan.bytesFree ? std::to_string(*plan.bytesFree) : std::string())
      .add('s', core::formatD(static_cast<long long>(plan.stale.size())))
      .add('S', joinLines(plan.stale));
  return std::move(writer).text();
}

std::string reportRecord(const DeviceCopyReport& report) {
  core::FieldWriter writer;
  writer.add('k', core::formatD(report.copied))
      .add('m', core::formatD(report.missing))
      .add('f', core::formatD(report.failed))
      .add('t', core::formatD(report.tagsWritten))
      .add('u', core::formatD(report.tagsFailed))
      .add('r', core::formatD(report.removed))
      .add('s', core::formatD(report.staleKept))
      .add('c', report.cancelled ? "1" : "0")
      .add('l', report.playlistWritten ? core::withoutFieldSeparators(report.playlistFile)
                                       : std::string())
      .add('e', joinLines(report.errors));
  return std::move(writer).text();
}

CopyReport closingCopyReport(const DeviceCopyReport& report) {
  CopyReport closing;
  closing.state = report.refused     ? CopyReport::State::refused
                  : report.stopped   ? CopyReport::State::failed
                  : report.cancelled ? CopyReport::State::cancelled
                                     : CopyReport::State::done;
  closing.listed = static_cast<std::size_t>(report.listed);
  closing.copied = static_cast<std::size_t>(report.copied);
  closing.missing = static_cast<std::size_t>(report.missing);
  closing.failed = static_cast<std::size_t>(report.failed);
  if (report.missing > 0) {
    closing.firstProblem = report.firstMissing;
  } else if (!report.errors.empty()) {
    closing.firstProblem = report.errors.front();
  }
  return closing;
}

DeviceCopyReport runDeviceCopy(TrackLibrary& library, const std::string& arguments,
                               const std::atomic<bool>& cancel,
                               const CopyProgressSink& sendProgress,
                               const TempoTagWriter& tagWriter, std::size_t chunkSize) {
  DeviceCopyReport report;
  try {
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    if (std::string refusal = unwritableFolderReason(args['p']); !refusal.empty()) {
      report.refused = true;
      report.errors.push_back(std::move(refusal));
      for (const auto& error : report.errors) platform::logWarning("device copy refused: ", error);
      sendProgress(CopyStage::ended, 100);
      return report;
    }
    // A probe or partial copy of a killed run may stand in the destination itself.
    platform::removeStalePartialCopies(args['p']);
    const DeviceCopyPlan plan = makePlan(library, args);
    report.missing = plan.missing;
    report.firstMissing = plan.firstMissing;
    report.listed = plan.listed;
    report.playlistFile = plan.playlistFile;
    if (ensureFolder(plan.folder, report)) {
      // What an earlier run that was killed left half-written there goes first.
      if (const std::size_t partial = platform::removeStalePartialCopies(plan.folder);
          partial > 0) {
        platform::logInfo("device copy: removed ", partial, " partial copies an earlier run left");
      }
      std::vector<std::string> kept;
      removeStale(plan, args['r'] == "1", report, kept);
      std::vector<PlaylistEntry> copies;
      copyItems(plan, args, cancel, sendProgress, tagWriter, chunkSize, report, copies);
      // Written after a cancel too, naming what was copied, so the next copy knows its files.
      if (!copies.empty() || !plan.items.empty() || !kept.empty()) {
        std::string text = buildM3u8(copies, plan.folder).text;
        for (const std::string& name : kept) text += std::string(kKeptPrefix) + name + "\n";
        const std::string error = writeFileAtomically(plan.playlistFile, text);
        if (error.empty()) {
          report.playlistWritten = true;
        } else {
          report.errors.push_back(error);
        }
      }
    }
  } catch (const std::exception& e) {
    report.stopped = true;
    report.errors.emplace_back(e.what());
  }
  for (const auto& error : report.errors) platform::logWarning("device copy: ", error);
  sendProgress(CopyStage::ended, 100);
  return report;
}

}  // namespace pulsewright::library
