/*
 * Turns a workout request into audio files and, unless one continuous file is wanted, a playlist
 * file. prepareRender measures the sources and settles each piece's stretch, cut, overlap and
 * name; renderWorkout checks that plan against the disk, speaks the cues, has renderOutputs do the
 * audio work and writes the playlist last, from the files that were really written. The parts are
 * tied together by index: a planned piece points into request.tracks, an output lists positions in
 * plan.pieces, and cues and cue texts go by segment number. The requestFor functions build the
 * request from the library.
 */
#include "render/workout_render.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/device_names.h"
#include "library/m3u8_writer.h"
#include "library/playlist_copy.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/utf8_path.h"
#include "render/spoken_cues.h"
#include "workout/planner.h"
#include "workout/workout_store.h"

namespace pulsewright::render {
namespace {

// A container's own bytes beside the audio (tags, headers, the MP3 index), per file.
constexpr std::uint64_t kFileOverhead = 256 * 1024;

// A path without a separator is already a name and comes back whole.
std::string baseName(const std::string& path) {
  const std::size_t slash = platform::lastFolderSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Joined with "/", which Windows takes too, as the device copy joins its names: the playlist file
// names the files below its folder relative to it only when they are written so.
std::string inFolder(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

// The extension must bring its own dot. Only the last one is replaced ("a.b.flac" becomes
// "a.b.mp3"), and a name whose only dot comes first keeps it (".take" becomes ".take.mp3").
std::string withExtension(const std::string& name, const char* extension) {
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + extension;
}

// Of the track's tempo, its half and its double, the one nearest the cadence (by ratio).
double beatMultiple(double bpm, double cadence) {
  // Both values must be above zero, which planSegment checks for the tempo. The logarithm compares
  // ratios, not differences: at 120 BPM and a cadence of 170, 240 is off by a factor of 1.412 and
  // 120 by 1.417, so the double wins although 120 is nearer in beats. On a tie the track's own
  // tempo stays.
  double best = 1.0;
  for (double multiple : {0.5, 1.0, 2.0}) {
    if (std::fabs(std::log(bpm * multiple / cadence)) < std::fabs(std::log(bpm * best / cadence)))
      best = multiple;
  }
  return best;
}

// Linear along the segment: a ramp from 160 to 180 gives 165 at a fraction of 0.25. Fractions
// outside 0 to 1 take the nearer end.
double cadenceAt(const workout::Segment& segment, double fraction) {
  return segment.cadenceFrom +
         (segment.cadenceTo - segment.cadenceFrom) * std::clamp(fraction, 0.0, 1.0);
}

// A file that is missing or cannot be opened reads as empty text, which isRenderPlaylist takes as
// not a render's.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(platform::utf8Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps one digit after the point and drops the rest without rounding.
std::string percentText(double fraction) {
  return core::formatF(fraction * 100).substr(0, core::formatF(fraction * 100).find('.') + 2);
}

// The render's playlist file says it is a render's, so that a device copy's folder of the same
// name (whose playlist file knows its own files) is never taken for one.
constexpr std::string_view kRenderMarker = "#PULSEWRIGHT-RENDER";

// The marker must be followed directly by "\n", as renderWorkout writes it; a file saved again
// with "\r\n" line ends no longer counts as a render's.
bool isRenderPlaylist(const std::string& text) {
  return text.find(std::string(kRenderMarker) + "\n") != std::string::npos;
}

// The workout's folder: "<name>", or "<name> (2)", ... when a device copy (or anything that is
// not a render) has a playlist file in the folder of that name.
std::string renderFolderName(const std::string& parent, const std::string& name) {
  // A name is taken when it has no playlist file yet or when that file carries the render marker,
  // so rendering the same workout again lands in the same folder. The hundredth name is returned
  // unchecked, which bounds the loop.
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    std::string folder = library::playlistFolderName(name, suffix);
    const std::string playlist =
        inFolder(inFolder(parent, folder), folder + std::string(library::kPlaylistFileExtension));
    std::error_code error;
    if (n == 100 || !std::filesystem::exists(platform::utf8Path(playlist), error) ||
        isRenderPlaylist(readWholeFile(playlist)))
      return folder;
  }
}

// Stretches and cuts of one segment's pieces, in play order.
void planSegment(const RenderRequest& request, std::size_t segmentIndex,
                 std::vector<PlannedPiece>& pieces, std::vector<std::string>& problems) {
  const workout::Segment& segment = request.plan.segments[segmentIndex];
  const RenderSettings& settings = request.settings;
  // Positions in the segment are measured in source seconds, not rendered ones: the rendered
  // length depends on the stretch, and the stretch on the cadence at that position.
  double sourceTotal = 0;
  for (const PlannedPiece& piece : pieces) sourceTotal += piece.sourceSeconds;
  double before = 0;  // source seconds of the segment before the piece
  double played = 0;  // rendered seconds of the segment before the piece
  for (PlannedPiece& piece : pieces) {
    const RenderTrack& track = request.tracks[piece.track];
    // Each piece keeps one tempo, taken at its middle. Two tracks of 200 s on a ramp from 160 to
    // 180 have their middles at 0.25 and 0.75 and so aim at 165 and 175.
    const double middle = sourceTotal > 0 ? (before + piece.sourceSeconds / 2) / sourceTotal : 0;
    before += piece.sourceSeconds;
    const double cadence = cadenceAt(segment, middle);
    if (settings.stretch && track.bpm > 0) {
      piece.multiple = beatMultiple(track.bpm, cadence);
      // For a track of 80 BPM at cadence 168 the multiple is 2, the factor 168 / 160 = 1.05 and
      // the target 84 BPM.
      const double factor = cadence / (track.bpm * piece.multiple);
      // The small allowance keeps a stretch of exactly the limit from failing through
      // floating-point rounding.
      if (std::fabs(factor - 1.0) <= settings.stretchLimit + 1e-9) {
        piece.tempoFactor = factor;
        piece.targetBpm = cadence / piece.multiple;
      } else {
        // The factor and target tempo keep their initial values here; the piece is still rendered,
        // and the problem text ends up in the report's notes.
        piece.overLimit = true;
        problems.push_back(track.source + " would need a stretch of " +
                           percentText(std::fabs(factor - 1.0)) + " % to " +
                           workout::formatTempo(cadence) + " steps, more than the limit of " +
                           percentText(settings.stretchLimit) + " %; it plays at its own tempo");
      }
    }
    // A factor above 1 plays faster and so shortens the piece: 210 s at 1.05 last 200 s.
    piece.seconds = piece.sourceSeconds / piece.tempoFactor;
    // With 200 s played of a 300 s segment, a piece of 150 s is cut to 100 s. Pieces after it come
    // out at 0 s and are erased below.
    if (segment.mayCut && played + piece.seconds > segment.seconds) {
      piece.seconds = std::max(0.0, segment.seconds - played);
      piece.cut = true;
    }
    // The overlap with the next track counts once; at most half of either track.
    const bool last = &piece == &pieces.back();
    if (settings.singleFile && settings.crossfadeSeconds > 0 && !piece.cut && !last) {
      // The next element exists because this is not the last piece, and vector elements lie side
      // by side.
      const PlannedPiece& next = (&piece)[1];
      // The next piece is not planned yet, so the length it would have at the fastest allowed
      // stretch is used. With a setting of 8 s, this piece at 200 s, the next source at 15 s and a
      // limit of 0.25, the overlap is 15 / 1.25 / 2 = 6 s.
      piece.crossfadeOut = std::min({settings.crossfadeSeconds, piece.seconds / 2,
                                     next.sourceSeconds / (1 + settings.stretchLimit) / 2});
    }
    // The overlap is heard once, so it is taken off here; prepareRender adds up the whole length
    // in the same way.
    played += piece.seconds - piece.crossfadeOut;
  }
  // A cut may leave later tracks nothing to play: they are not rendered, and what would have
  // faded into them does not.
  std::erase_if(pieces, [](const PlannedPiece& piece) { return piece.seconds <= 0.0; });
  // Segments are planned one by one and the last piece of each has no overlap, so a cross-fade
  // does not run across a segment change.
  if (!pieces.empty()) pieces.back().crossfadeOut = 0.0;
}

// number counts from 1, giving a track tag such as "3/12".
std::vector<Tag> trackTags(const RenderRequest& request, const PlannedPiece& piece,
                           std::size_t number, std::size_t count) {
  const RenderTrack& track = request.tracks[piece.track];
  std::vector<Tag> tags{{"title", track.title.empty() ? baseName(track.source) : track.title},
                        {"artist", track.artist},
                        {"album", request.name},
                        {"track", std::to_string(number) + "/" + std::to_string(count)}};
  // The cadence the runner steps to (a half-time track's too); an unstretched track its own.
  const double tempo = piece.targetBpm > 0 ? piece.targetBpm * piece.multiple : track.bpm;
  // An unknown tempo gets no tag at all. The tag's name depends on the container: TBPM is the ID3
  // frame, tmpo the MP4 atom. The value is a whole number, so 167.6 is written as 168.
  if (tempo > 0) {
    const std::string whole = std::to_string(std::lround(tempo));
    tags.push_back({request.settings.encode.format == AudioFormat::mp3 ? "TBPM" : "tmpo", whole});
  }
  return tags;
}

// The names an earlier render's playlist file gives in folder: those may be replaced.
std::set<std::string> ownedNames(const RenderPlan& plan) {
  std::set<std::string> owned;
  if (!plan.singleFile.empty()) owned.insert(plan.singleFile);
  if (plan.playlistFile.empty()) return owned;
  const std::string text = readWholeFile(plan.playlistFile);
  // Without the marker the playlist vouches for nothing, and existing track files in the folder
  // are then left alone by renderWorkout. The paths are compared as text, so they must be spelled
  // as inFolder joins them.
  if (!isRenderPlaylist(text)) return owned;
  for (const std::string& path : library::readM3u8Paths(text, plan.folder)) owned.insert(path);
  return owned;
}

// Cues are all or nothing: the first reason ends the loop and the cues already spoken are dropped,
// so a workout does not fall silent halfway. The result has one slot per segment in either case.
std::vector<std::optional<CueAudio>> speakCues(const RenderPlan& plan, const RenderRequest& request,
                                               RenderReport& report) {
  std::vector<std::optional<CueAudio>> cues(plan.cueTexts.size());
  if (!request.settings.cues) return cues;
  std::string reason;
  for (std::size_t s = 0; s < plan.cueTexts.size() && reason.empty(); ++s) {
    cues[s] = speakCue(plan.cueTexts[s], request.settings.language, reason);
  }
  if (reason.empty()) {
    report.cuesSpoken = true;
  } else {
    report.errors.push_back("no spoken cues: " + reason);
    // Empties the slots but keeps their number, since renderWorkout indexes them by segment.
    cues.assign(cues.size(), std::nullopt);
  }
  return cues;
}

// Returns false so that readyToWrite can record the reason and leave in one statement.
bool refuse(RenderReport& report, std::string why) {
  report.refused = true;
  report.errors.push_back(std::move(why));
  return false;
}

// Everything that can be checked beforehand comes before the folder is made, so a render refused
// for having no tracks or too little space does not leave a new workout folder behind.
bool readyToWrite(const RenderRequest& request, const RenderPlan& plan, RenderReport& report) {
  if (std::string reason = library::unwritableFolderReason(request.destination); !reason.empty())
    return refuse(report, reason);
  if (request.tracks.empty())
    return refuse(report,
                  "nothing to render: the workout has no tracks (none in the library fits)");
  if (plan.pieces.empty()) return refuse(report, "nothing to render: no track can be read");
  // When the free space is not known the render goes ahead. The message rounds the need up and the
  // free space down: 5,200,000 bytes against 5,100,000 reads as 6 MB and 5 MB, so the two figures
  // always differ.
  if (plan.bytesFree && *plan.bytesFree < plan.bytesNeeded) {
    return refuse(report, "not enough space in " + request.destination + ": the render needs " +
                              std::to_string(plan.bytesNeeded / 1000000 + 1) + " MB, " +
                              std::to_string(*plan.bytesFree / 1000000) + " MB are free");
  }
  std::error_code error;
  std::filesystem::create_directories(platform::utf8Path(plan.folder), error);
  if (error)
    return refuse(report, "cannot make the folder " + plan.folder + ": " + error.message());
  platform::removeStaleWorkFiles(plan.folder);
  return true;
}

}  // namespace

// Plans without creating a file or folder. A source that cannot be measured only becomes a problem
// in the plan, but without the render module fileExtension throws before any track is looked at,
// and no plan is returned.
RenderPlan prepareRender(const RenderRequest& request) {
  RenderPlan plan;
  std::string base = request.destination;
  while (base.size() > 1 && platform::isFolderSeparator(base.back())) base.pop_back();
  // For a destination of "/" the parent is left empty, because inFolder adds the slash itself: the
  // folder becomes "/name", not "//name".
  const std::string parent = base.size() == 1 && platform::isFolderSeparator(base[0]) ? "" : base;
  const std::string folderName = renderFolderName(parent, request.name);
  plan.folder = inFolder(parent, folderName);
  const char* extension = fileExtension(request.settings.encode.format);
  // Exactly one of singleFile and playlistFile is set; later steps test which one is empty.
  if (request.settings.singleFile) {
    plan.singleFile = inFolder(plan.folder, folderName + extension);
  } else {
    plan.playlistFile =
        inFolder(plan.folder, folderName + std::string(library::kPlaylistFileExtension));
  }
  const std::size_t segments = request.plan.segments.size();
  for (std::size_t s = 0; s < segments; ++s) {
    std::vector<PlannedPiece> pieces;
    // Goes through all tracks once per segment, so pieces come out in segment order however the
    // tracks are listed. A track whose segment number is not in the plan matches none and gets no
    // piece.
    for (std::size_t t = 0; t < request.tracks.size(); ++t) {
      if (static_cast<std::size_t>(request.tracks[t].segment) != s) continue;
      PlannedPiece piece;
      piece.track = t;
      try {
        piece.sourceSeconds = sourceSeconds(request.tracks[t].source);
      } catch (const std::exception& e) {
        // The track is left out before planSegment runs, so it takes no share of the ramp and the
        // others close up.
        plan.problems.emplace_back(e.what());
        ++plan.unreadable;
        continue;
      }
      pieces.push_back(piece);
    }
    planSegment(request, s, pieces, plan.problems);
    for (PlannedPiece& piece : pieces) {
      // Numbers run through the whole workout, not per segment. They count pieces that are
      // rendered, so an unreadable or fully cut track leaves no gap.
      piece.outputName = library::deviceCopyName(
          static_cast<int>(plan.pieces.size()) + 1,
          withExtension(baseName(request.tracks[piece.track].source), extension));
      plan.seconds += piece.seconds - piece.crossfadeOut;
      plan.pieces.push_back(std::move(piece));
    }
    const workout::Segment& segment = request.plan.segments[s];
    // Added even when the segment has no pieces, which keeps cueTexts indexable by segment. The
    // duration is the planned one, not the sum of the tracks.
    plan.cueTexts.push_back(cueText(request.settings.language, static_cast<int>(s) + 1,
                                    static_cast<int>(segments), segment.cadenceFrom,
                                    segment.cadenceTo, segment.seconds));
  }
  // The bit rate is in bits per second. One hour at 192000 is 24000 bytes/s, 86.4 MB, and 90.72 MB
  // with the 5 % margin. With separate files the extra 1 allows for the playlist file.
  const double bytesPerSecond = request.settings.encode.bitRate / 8.0;
  plan.bytesNeeded = static_cast<std::uint64_t>(plan.seconds * bytesPerSecond * 1.05) +
                     kFileOverhead * (request.settings.singleFile ? 1 : plan.pieces.size() + 1);
  plan.bytesFree = platform::freeBytes(plan.folder);
  return plan;
}

// Exceptions of the standard kind raised inside the try block end up in report.errors, beside
// whatever the report had gathered by then, so the caller learns of a failure from the report.
RenderReport renderWorkout(const RenderRequest& request, const std::atomic<bool>& cancel,
                           const RenderStatusSink& status) {
  RenderReport report;
  report.listed = static_cast<int>(request.tracks.size());
  report.stretcher = stretchFilterName();
  try {
    const RenderPlan plan = prepareRender(request);
    report.folder = plan.folder;
    for (const std::string& problem : plan.problems) report.notes.push_back(problem);
    for (const PlannedPiece& piece : plan.pieces) report.overLimit += piece.overLimit ? 1 : 0;
    // Tracks a cut left nothing to play are not rendered, and are no failure.
    report.failed = plan.unreadable;
    if (report.stretcher != "rubberband") {
      report.notes.emplace_back("this FFmpeg has no rubberband filter: stretched with atempo");
    }
    if (!readyToWrite(request, plan, report)) return report;
    const std::vector<std::optional<CueAudio>> cues = speakCues(plan, request, report);

    std::vector<Piece> pieces;
    std::vector<double> expected;
    // No segment has this number, so the first piece counts as a segment change. The cue goes to
    // the first piece left in a segment, even when the track listed first could not be read.
    int lastSegment = -1;
    for (const PlannedPiece& planned : plan.pieces) {
      const RenderTrack& track = request.tracks[planned.track];
      Piece piece;
      piece.source = track.source;
      piece.tempoFactor = planned.tempoFactor;
      piece.crossfadeOutSeconds = planned.crossfadeOut;
      // Only a cut piece gets a play length and a fade-out. The fade is held to the piece's
      // length: a 3 s fade on a 2 s rest becomes 2 s.
      if (planned.cut) {
        piece.playSeconds = planned.seconds;
        piece.fadeOutSeconds = std::min(request.settings.fadeSeconds, planned.seconds);
      }
      // The piece points into cues, so that vector must stay unchanged until renderOutputs
      // returns.
      if (track.segment != lastSegment && cues[static_cast<std::size_t>(track.segment)])
        piece.cue = &*cues[static_cast<std::size_t>(track.segment)];
      lastSegment = track.segment;
      pieces.push_back(piece);
      expected.push_back(planned.seconds);
    }

    const std::set<std::string> owned = ownedNames(plan);
    std::vector<OutputFile> outputs;
    // Holds, for each output, the index of its piece. The two drift apart when a file is skipped:
    // if piece 1 of 0, 1, 2 is foreign, outputs 0 and 1 belong to pieces 0 and 2.
    std::vector<std::size_t> outputOfPiece;  // for the playlist file
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // something in the way.
    const auto isForeign = [&](const std::string& path) {
      std::error_code error;
      return std::filesystem::exists(
                 std::filesystem::symlink_status(platform::utf8Path(path), error)) &&
             !owned.contains(path);
    };
    if (request.settings.singleFile) {
      OutputFile file;
      file.path = plan.singleFile;
      file.tags = {{"title", request.name}, {"album", request.name}};
      // Start of the next piece in the finished file. Pieces of 200 s (5 s of overlap) and 180 s
      // in the first segment give it a chapter from 0 to 375 s, where the second begins.
      double at = 0;
      for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        file.pieces.push_back(i);
        const int segment = request.tracks[plan.pieces[i].track].segment;
        // A new chapter opens only where the segment changes, so a segment without pieces gets
        // none. Each further piece moves the open chapter's end on.
        if (i == 0 || segment != request.tracks[plan.pieces[i - 1].track].segment) {
          file.chapters.push_back({at, at, plan.cueTexts[static_cast<std::size_t>(segment)]});
        }
        at += plan.pieces[i].seconds - plan.pieces[i].crossfadeOut;
        file.chapters.back().end = at;
      }
      if (isForeign(file.path)) {
        refuse(report, file.path + " is not a render of this workout; it was left alone");
        return report;
      }
      outputs.push_back(std::move(file));
    } else {
      for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        OutputFile file;
        file.path = inFolder(plan.folder, plan.pieces[i].outputName);
        // Only this track is given up; the others are still rendered and keep their track numbers.
        if (isForeign(file.path)) {
          ++report.failed;
          report.errors.push_back(file.path +
                                  " is not a render of this workout; it was left alone");
          continue;
        }
        file.pieces = {i};
        file.tags = trackTags(request, plan.pieces[i], i + 1, plan.pieces.size());
        outputs.push_back(std::move(file));
        outputOfPiece.push_back(i);
      }
    }

    double total = 0;
    for (double seconds : expected) total += seconds;
    // Several tracks may render at once: the whole is the sum of what each has done.
    std::vector<double> pieceDone(plan.pieces.size(), 0.0);
    int lastOverall = -1;
    int lastTrackPercent = -1;
    // One past the last piece, so that the first report always differs and gets through.
    std::size_t lastTrack = plan.pieces.size();
    const RenderProgressSink progress = [&](const RenderProgress& at) {
      // Pieces are weighted by their length: with 300 s and 100 s expected, the first half done
      // counts as 150 of 400 seconds. The sums go to copyPercent as whole milliseconds, since it
      // is given integers.
      pieceDone[at.piece] = at.pieceDone * expected[at.piece];
      double done = 0;
      for (double seconds : pieceDone) done += seconds;
      RenderStatus now{at.piece, plan.pieces.size(), static_cast<int>(at.pieceDone * 100),
                       library::copyPercent(static_cast<std::uint64_t>(done * 1000),
                                            static_cast<std::uint64_t>(total * 1000))};
      // Passes a report on only when the track or one of the percentages has changed, which spares
      // the caller a stream of equal messages.
      if (now.track == lastTrack && now.trackPercent == lastTrackPercent &&
          now.overallPercent == lastOverall)
        return;
      lastTrack = now.track;
      lastTrackPercent = now.trackPercent;
      lastOverall = now.overallPercent;
      if (status) status(now);
    };
    // A setting of 0 means one thread per hardware thread. hardware_concurrency may return 0 when
    // it cannot tell, hence the lower bound of 1.
    const unsigned threads = request.settings.threads > 0
                                 ? request.settings.threads
                                 : std::max(1u, std::thread::hardware_concurrency());
    const std::vector<FileOutcome> outcomes = renderOutputs(
        pieces, expected, outputs, request.settings.encode, cancel, progress, threads);
    report.cancelled = std::any_of(outcomes.begin(), outcomes.end(),
                                   [](const FileOutcome& outcome) { return outcome.cancelled; });

    std::vector<library::PlaylistEntry> entries;
    // outcomes must match outputs one to one and in order, because o also indexes outputOfPiece.
    for (std::size_t o = 0; o < outcomes.size(); ++o) {
      const FileOutcome& outcome = outcomes[o];
      // A cancelled file is neither a failure nor an error. Files finished before the cancel are
      // still reported and listed in the playlist.
      if (outcome.cancelled) continue;
      if (!outcome.written) {
        ++report.failed;
        report.errors.push_back(outcome.path + ": " + outcome.error);
        continue;
      }
      report.files.push_back(outcome.path);
      report.seconds += outcome.seconds;
      // The single file holds every planned piece, so its one outcome counts them all and needs no
      // playlist entry.
      if (request.settings.singleFile) {
        report.rendered = static_cast<int>(plan.pieces.size());
        continue;
      }
      ++report.rendered;
      const RenderTrack& track = request.tracks[plan.pieces[outputOfPiece[o]].track];
      entries.push_back({outcome.path, std::llround(outcome.seconds), track.artist, track.title});
    }
    // When no track file was written, a playlist from an earlier run stays as it was.
    if (!plan.playlistFile.empty() && !entries.empty()) {
      const library::M3u8Text playlist = library::buildM3u8(entries, plan.folder);
      for (const std::string& path : playlist.leftOut)
        report.errors.push_back(path + " cannot be named in a playlist file (a line break)");
      // The marker is what a later run looks for, in renderFolderName to use this folder again and
      // in ownedNames to replace the files listed here. Without it those files would count as
      // foreign.
      const std::string error = library::writeFileAtomically(
          plan.playlistFile, playlist.text + std::string(kRenderMarker) + "\n");
      if (error.empty()) {
        report.playlistFile = plan.playlistFile;
      } else {
        report.errors.push_back(error);
      }
    }
  } catch (const std::exception& e) {
    report.errors.emplace_back(e.what());
  }
  for (const std::string& error : report.errors) platform::logWarning("workout render: ", error);
  return report;
}

namespace {

// Gives one track per placement, in the same order, even when the library has no row for the id or
// no path in it. Such a track gets a name like "track 7" as its source, so a message about it can
// say which one is meant.
std::vector<RenderTrack> tracksOf(library::TrackLibrary& library,
                                  const std::vector<workout::Placement>& placements) {
  std::vector<RenderTrack> tracks;
  for (const workout::Placement& placement : placements) {
    library::LibraryQuery row = library.query(
        "SELECT LastPath, Artist, Title, BPM FROM tracks WHERE id = ?1", {placement.id});
    RenderTrack track;
    track.id = placement.id;
    track.segment = placement.segment;
    if (!row.atEnd()) {
      track.source = row.textOrEmpty(0);
      track.artist = row.textOrEmpty(1);
      track.title = row.textOrEmpty(2);
      track.bpm = core::readDecimal(row.textOrEmpty(3));
    }
    if (track.source.empty()) track.source = "track " + std::to_string(placement.id);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

}  // namespace

// The plan text is parsed only for the playlist asked for. The settings stay at their defaults
// here, and an unknown id raises std::runtime_error.
RenderRequest requestForPlaylist(library::TrackLibrary& library, std::int64_t playlistId) {
  for (const workout::WorkoutPlaylist& playlist : workout::listWorkoutPlaylists(library)) {
    if (playlist.playlistId != playlistId) continue;
    RenderRequest request;
    request.name = playlist.name;
    request.plan = workout::parsePlan(playlist.plan);
    request.tracks = tracksOf(library, playlist.placements);
    return request;
  }
  throw std::runtime_error("no workout playlist " + std::to_string(playlistId));
}

// Needs the settings, unlike the other builders, because the stretch limit decides which tracks
// can be chosen. The request gets no name here.
RenderRequest requestForPlan(library::TrackLibrary& library, const std::string& planText,
                             const RenderSettings& settings) {
  RenderRequest request;
  request.plan = workout::parsePlan(planText);
  request.settings = settings;
  // The widened plan serves only to choose tracks; request.plan keeps the cadences as written, and
  // planSegment measures the stretch against those. With stretching off the plan is widened by 0.
  const workout::Plan widened =
      workout::stretchablePlan(request.plan, settings.stretch ? settings.stretchLimit : 0.0);
  const std::vector<workout::Track> tracks = workout::loadPlanTracks(library, widened, {});
  const workout::Proposal proposal = workout::planWorkout(widened, tracks, {});
  std::vector<workout::Placement> placements;
  // A planned track is an index into tracks; the placement needs the library's id instead.
  for (std::size_t s = 0; s < proposal.segments.size(); ++s) {
    for (const workout::PlannedTrack& planned : proposal.segments[s].tracks)
      placements.push_back({static_cast<int>(s), tracks[planned.track].id});
  }
  request.tracks = tracksOf(library, placements);
  return request;
}

// The tracks are given, so nothing is chosen. The plan has to be parsed first, because the number
// of its segments is passed on to parsePlacements.
RenderRequest requestForPlaces(library::TrackLibrary& library, const std::string& planText,
                               const std::string& places) {
  RenderRequest request;
  request.plan = workout::parsePlan(planText);
  request.tracks =
      tracksOf(library, workout::parsePlacements(places, request.plan.segments.size()));
  return request;
}

// Renders an ordinary playlist at one cadence. TracksOrder is a comma-separated list of track ids,
// and its order becomes the play order.
RenderRequest requestForCopy(library::TrackLibrary& library, std::int64_t playlistId,
                             double cadence) {
  library::LibraryQuery row =
      library.query("SELECT Name, TracksOrder FROM playlists WHERE id = ?1", {playlistId});
  if (row.atEnd()) throw std::runtime_error("no playlist " + std::to_string(playlistId));
  RenderRequest request;
  request.name = row.textOrEmpty(0);
  std::vector<workout::Placement> placements;
  core::TextSplitter splitter{row.textOrEmpty(1), ","};
  std::string piece;
  while (splitter.nextToken(piece)) {
    // Blank pieces are skipped, so "5,,8" gives tracks 5 and 8. All go into segment 0, the only
    // one added below.
    if (!core::trimCSpace(piece).empty()) placements.push_back({0, core::readWhole(piece)});
  }
  request.tracks = tracksOf(library, placements);
  // One steady segment that no track runs past: nothing is cut.
  workout::Segment segment;
  // With equal ends the cadence is the same at every position, so the order of the tracks does not
  // affect their stretch.
  segment.cadenceFrom = segment.cadenceTo = cadence;
  segment.seconds = workout::kMaxPlanSeconds;
  request.plan.segments.push_back(segment);
  return request;
}

}  // namespace pulsewright::render
