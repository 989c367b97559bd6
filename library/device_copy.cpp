#include "library/device_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
  const std::size_t slash = platform::lastFolderSeparator(path);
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

// A file that cannot be opened reads as empty text, which looks the same to the callers as an
// empty file.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files the earlier copy's playlist file names that lie directly in the folder, exist and are
// not made again by this copy.
// Earlier copies that the user chose to keep stay this playlist's: the playlist file names each
// on a comment line of its own, which players pass over.
constexpr std::string_view kKeptPrefix = "#PULSEWRIGHT-KEPT:";

// Turns each marked line back into a full path, so these names pass the same folder check in
// ownedNames as the playlist's own entries. A last line without a newline counts too.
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
    const std::size_t slash = platform::lastFolderSeparator(path);
    if (slash == std::string::npos || path.substr(0, slash) != plan.folder) continue;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || path == plan.playlistFile) continue;
    if (std::find(owned.begin(), owned.end(), name) == owned.end()) owned.push_back(name);
  }
  return owned;
}

// Owned files that this plan will not write again and that are still there. Needs plan.items and
// plan.owned to be filled.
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

// The playlist file of a copy names the playlist by its number on a comment line of its own, so a
// later copy knows its own folder whatever the folder is named.
constexpr std::string_view kPlaylistIdPrefix = "#PULSEWRIGHT-PLAYLIST:";

std::optional<std::string> playlistIdIn(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.substr(0, kPlaylistIdPrefix.size()) == kPlaylistIdPrefix) {
      return std::string(line.substr(kPlaylistIdPrefix.size()));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The playlist file's text with the playlist's number after its first line.
std::string withPlaylistId(std::string text, const std::string& id) {
  if (id.empty()) return text;
  const std::size_t firstLine = text.find('\n');
  text.insert(firstLine == std::string::npos ? text.size() : firstLine + 1,
              std::string(kPlaylistIdPrefix) + id + "\n");
  return text;
}

// FAT and exFAT compare names without case.
std::string foldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// The folder of this playlist's copies in destination: the one whose playlist file carries its
// number, else the first name ("<name>", "<name> (2)", ...) that no other folder holds (on FAT,
// in any case). Without a number (a playlist not saved yet) a folder of exactly its name with no
// number is its own, as before numbers were written. A folder of exactly the name with no
// playlist file is taken too: only files proven to be copies of its tracks count as its own.
std::string chooseFolderName(const std::string& destination, const std::string& playlistName,
                             const std::string& id) {
  std::map<std::string, std::string> entries;  // folded name -> name
  std::error_code error;
  for (std::filesystem::directory_iterator it(destination, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    entries.emplace(foldedName(name), name);
  }
  for (int n = 1; n <= 1000; ++n) {
    std::string candidate = n == 1
                                ? playlistFolderName(playlistName)
                                : playlistFolderName(playlistName, " (" + core::formatD(n) + ")");
    const auto found = entries.find(foldedName(candidate));
    if (found == entries.end()) return candidate;
    const std::string& actual = found->second;
    const std::string folder = destination + "/" + actual;
    if (!std::filesystem::is_directory(folder, error)) continue;
    const std::string playlist = folder + "/" + actual + std::string(kPlaylistFileExtension);
    if (!std::filesystem::is_regular_file(playlist, error)) {
      if (actual == candidate) return actual;
      continue;
    }
    const std::optional<std::string> owner = playlistIdIn(readWholeFile(playlist));
    if (id.empty() ? !owner && actual == candidate : owner == id) return actual;
  }
  throw std::runtime_error("more than 1000 folders in " + destination +
                           " are named like this playlist");
}

// Whether the file at copy holds the audio of source: a copy differs only in its leading tag, so
// their last bytes are the same.
bool isCopyOf(const std::string& copy, const std::string& source) {
  constexpr std::uint64_t kCompared = 64 * 1024;
  const auto copySize = platform::regularFileSize(copy);
  const auto sourceSize = platform::regularFileSize(source);
  if (!copySize || !sourceSize || *sourceSize == 0) return false;
  const std::uint64_t length = std::min({kCompared, *copySize, *sourceSize});
  const auto tail = [length](const std::string& path, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - length));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    return in ? bytes : std::string();
  };
  const std::string copyTail = tail(copy, *copySize);
  return !copyTail.empty() && copyTail == tail(source, *sourceSize);
}

DeviceCopyPlan makePlan(TrackLibrary& library, const core::FieldRecord& args) {
  const std::string& destination = args['p'];
  if (!platform::isFullPath(destination)) {
    throw std::invalid_argument("the destination is not a full path: \"" + destination + "\"");
  }
  std::string base = destination;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  DeviceCopyPlan plan;
  plan.playlistId = args['i'];
  const std::string folderName = chooseFolderName(base, args['n'], plan.playlistId);
  plan.folder = (base == "/" ? "" : base) + "/" + folderName;
  plan.playlistFile = plan.folder + "/" + folderName + std::string(kPlaylistFileExtension);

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
  std::error_code error;
  if (!std::filesystem::exists(plan.playlistFile, error)) {
    // A run killed before it wrote any playlist file: the copies it made are known by content.
    for (const DeviceCopyItem& item : plan.items) {
      if (isCopyOf(plan.folder + "/" + item.name, item.source)) plan.owned.push_back(item.name);
    }
  }
  plan.stale = staleCopies(plan);
  return plan;
}

// On failure it marks the report as stopped and returns false, and the caller then skips removal,
// copying and the playlist file.
bool ensureFolder(const std::string& folder, DeviceCopyReport& report) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) {
    report.errors.push_back("cannot make the folder " + folder + ": " + error.message());
    report.stopped = true;
    return false;
  }
  // Creating files in a folder takes both write and search permission. Testing once here gives one
  // clear error instead of one for each track.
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
    // A file the user keeps goes into kept, which is written to the playlist file. Otherwise the
    // next run would no longer know it as its own.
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
      // A file that could not be removed stays owned as well, so a later run can try again. It
      // counts as an error, not in staleKept.
      kept.push_back(name);
    }
  }
}

// Before anything is copied, the playlist file names every file this run may make (and the earlier
// copies it keeps), so that a run killed half way leaves files the next run knows as its own.
void claimNames(const DeviceCopyPlan& plan, const std::vector<std::string>& kept) {
  if (plan.items.empty() && kept.empty()) return;
  std::string text = withPlaylistId("#EXTM3U\n", plan.playlistId);
  for (const std::string& name : kept) text += std::string(kKeptPrefix) + name + "\n";
  std::error_code error;
  for (const DeviceCopyItem& item : plan.items) {
    const bool taken = std::filesystem::exists(
        std::filesystem::symlink_status(plan.folder + "/" + item.name, error));
    if (taken && std::find(plan.owned.begin(), plan.owned.end(), item.name) == plan.owned.end())
      continue;  // not this playlist's: left alone, never claimed
    text += std::string(kKeptPrefix) + item.name + "\n";
  }
  // A failure shows again when the finished playlist file is written, and is reported there.
  if (const std::string failure = writeFileAtomically(plan.playlistFile, text); !failure.empty())
    platform::logWarning("device copy: ", failure);
}

void copyItems(const DeviceCopyPlan& plan, const core::FieldRecord& args,
               const std::atomic<bool>& cancel, const CopyProgressSink& sendProgress,
               const TempoTagWriter& tagWriter, std::size_t chunkSize, DeviceCopyReport& report,
               std::vector<PlaylistEntry>& copies) {
  // Any value other than "0" asks for tags. An empty tagWriter is ruled out here because calling
  // it would throw.
  const bool writeTags = args['w'] != "0" && static_cast<bool>(tagWriter);
  std::uint64_t finished = 0;
  for (const DeviceCopyItem& item : plan.items) {
    const std::string destination = plan.folder + "/" + item.name;
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link counts as something in the
    // way. Only a name from the earlier playlist file may be overwritten.
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, error)) &&
        std::find(plan.owned.begin(), plan.owned.end(), item.name) == plan.owned.end()) {
      // Skipped and failed files count as finished, so that progress still moves to the end. With
      // three files of 10 MB and the first skipped, halfway through the second reports 15 of 30.
      finished += item.bytes;
      ++report.failed;
      report.errors.push_back(destination + " is not a copy of this playlist; it was left alone");
      continue;
    }
    // Handed to copyFile, so that a cancel can stop a large file midway instead of waiting for the
    // next track.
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
    // Ends the whole loop, not just this file. Earlier copies stay in the list and still reach the
    // playlist file.
    if (result.outcome == platform::CopyOutcome::stopped || cancel) {
      report.cancelled = true;
      return;
    }
    finished += item.bytes;
    if (result.outcome == platform::CopyOutcome::failed) {
      ++report.failed;
      report.errors.push_back(result.error);
      // One failed file does not end the run; the next one is tried, and this one stays out of the
      // playlist.
      continue;
    }
    ++report.copied;
    copies.push_back(PlaylistEntry{destination, item.seconds, item.artist, item.title});
    // A tempo of zero or less gets no tag. A tag that fails leaves the file counted as copied and
    // adds only a tag error.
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
  // Field a stays empty when the free space is unknown, which keeps that apart from "0" for a full
  // device.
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
  // Field l carries the playlist path only if that file was really written; a failed write leaves
  // it empty.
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
  // Without its playlist file the copy is no playlist on the device: not done.
  closing.state = report.refused                            ? CopyReport::State::refused
                  : report.stopped || report.playlistFailed ? CopyReport::State::failed
                  : report.cancelled                        ? CopyReport::State::cancelled
                                                            : CopyReport::State::done;
  closing.listed = static_cast<std::size_t>(report.listed);
  closing.copied = static_cast<std::size_t>(report.copied);
  closing.missing = static_cast<std::size_t>(report.missing);
  closing.failed = static_cast<std::size_t>(report.failed);
  if (report.playlistFailed) {
    closing.firstProblem = report.errors.back();
  } else if (report.missing > 0) {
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
    platform::removeStaleWorkFiles(args['p']);
    const DeviceCopyPlan plan = makePlan(library, args);
    report.missing = plan.missing;
    report.firstMissing = plan.firstMissing;
    report.listed = plan.listed;
    report.playlistFile = plan.playlistFile;
    if (ensureFolder(plan.folder, report)) {
      // What an earlier run that was killed left half-written there goes first.
      if (const std::size_t partial = platform::removeStaleWorkFiles(plan.folder); partial > 0) {
        platform::logInfo("device copy: removed ", partial, " partial copies an earlier run left");
      }
      std::vector<std::string> kept;
      removeStale(plan, args['r'] == "1", report, kept);
      claimNames(plan, kept);
      std::vector<PlaylistEntry> copies;
      copyItems(plan, args, cancel, sendProgress, tagWriter, chunkSize, report, copies);
      // Written after a cancel too, naming what was copied, so the next copy knows its files.
      if (!copies.empty() || !plan.items.empty() || !kept.empty()) {
        std::string text = withPlaylistId(buildM3u8(copies, plan.folder).text, plan.playlistId);
        for (const std::string& name : kept) text += std::string(kKeptPrefix) + name + "\n";
        const std::string error = writeFileAtomically(plan.playlistFile, text);
        if (error.empty()) {
          report.playlistWritten = true;
        } else {
          report.playlistFailed = true;
          report.errors.push_back("the playlist file was not written: " + error);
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
