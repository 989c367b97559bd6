/*
 * Turns command arguments made of lettered fields into calls on the planner and the workout store,
 * and their results back into reply lines. For planWorkout the plan text is parsed first, since
 * its segment count bounds the kept placements and frozen segments; then the tracks are fetched,
 * the planner runs, and a head line is followed by each segment's line and its track lines.
 * install registers the handlers, which share the library; planWorkout's also holds a track cache.
 * The two save commands create the tables first, because installation may have skipped that.
 */
#include "workout/workout_commands.h"

#include <memory>
#include <string>

#include "core/c_format.h"
#include "core/field_record.h"
#include "workout/planner.h"
#include "workout/workout_plan.h"
#include "workout/workout_store.h"

namespace pulsewright::workout {

namespace {

// A value safe inside a reply line: no field separator, no line break.
std::string lineValue(std::string_view value) {
  std::string text = core::withoutFieldSeparators(std::string(value));
  for (char& c : text) {
    // Rows of a reply are parted by line breaks, so a title holding one would otherwise turn into
    // two rows.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Raises on the first piece that is not all digits, so "7, 12" gives 7 and 12, while "-3" or "1.5"
// is refused and no partial list comes back.
std::vector<std::int64_t> readIds(std::string_view text) {
  std::vector<std::int64_t> ids;
  core::TextSplitter splitter{std::string(text), ","};
  std::string piece;
  while (splitter.nextToken(piece)) {
    const std::string trimmed = core::trimCSpace(piece);
    if (trimmed.empty() || trimmed.find_first_not_of("0123456789") != std::string::npos) {
      throw PlanError("a track id must be a whole number, not \"" + piece + "\"");
    }
    ids.push_back(core::readWhole(trimmed));
  }
  return ids;
}

// Indexes count from 0: for a plan of three segments "0,2" names the first and third, "3" raises,
// and "*" stands for all three.
std::vector<int> readSegments(std::string_view text, std::size_t segments) {
  std::vector<int> result;
  if (core::trimCSpace(text) == "*") {
    for (std::size_t s = 0; s < segments; ++s) result.push_back(static_cast<int>(s));
    return result;
  }
  for (std::int64_t index : readIds(text)) {
    if (index < 0 || static_cast<std::size_t>(index) >= segments) {
      throw PlanError("the plan has no segment " + std::to_string(index));
    }
    result.push_back(static_cast<int>(index));
  }
  return result;
}

std::uint64_t readSeed(std::string_view text) {
  const std::int32_t seed = core::readWhole(text);
  // Widened to 64 bits before the sign is flipped, because the lowest 32-bit value has no positive
  // counterpart. The sign is dropped, so -7 and 7 are the same seed.
  return seed < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(seed))
                  : static_cast<std::uint64_t>(seed);
}

// The a field is the tracks' full length before any cut, so for a segment that may be cut it can
// exceed the planned time in d.
std::string segmentLine(std::size_t index, const Segment& segment, const SegmentResult& result) {
  const TempoRange range = acceptedTempos(segment);
  core::FieldWriter line;
  line.add('S', std::to_string(index))
      .add('d', std::to_string(segment.seconds))
      .add('a', std::to_string(result.seconds))
      .add('c', formatTempo(segment.cadenceFrom))
      .add('C', formatTempo(segment.cadenceTo))
      .add('r', formatTempo(segment.tolerance))
      .add('L', formatTempo(range.low))
      .add('H', formatTempo(range.high))
      .add('x', segment.mayCut ? "1" : "0")
      .add('f', result.withinWindow ? "1" : "0")
      .add('m', lineValue(result.reason));
  return std::move(line).text();
}

// T repeats the segment's index, which ties the row to its S line. b is the track's own tempo and
// e the one stepped to: a half-time track at 85 has b 85, e 170 and h 1.
std::string trackLine(std::size_t segment, const Track& track, const PlannedTrack& planned) {
  core::FieldWriter line;
  line.add('T', std::to_string(segment))
      .add('i', std::to_string(track.id))
      .add('a', lineValue(track.artist))
      .add('t', lineValue(track.title))
      .add('b', formatTempo(track.bpm))
      .add('e', formatTempo(planned.effectiveBpm))
      .add('l', std::to_string(track.seconds))
      .add('h', planned.halfTime ? "1" : "0")
      .add('k', planned.kept ? "1" : "0")
      .add('p', lineValue(track.path));
  return std::move(line).text();
}

std::string planLine(const NamedPlan& plan) {
  core::FieldWriter line;
  line.add('i', plan.id)
      .add('n', lineValue(plan.name))
      .add('w', lineValue(plan.plan))
      .add('b', plan.builtIn ? "1" : "0");
  return std::move(line).text();
}

// The break goes between lines only, none at the end; an empty list gives an empty reply.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

std::string requireName(const std::string& name, const char* what) {
  std::string trimmed = core::trimCSpace(name);
  if (trimmed.empty()) throw PlanError(std::string(what) + " needs a name");
  return trimmed;
}

}  // namespace

std::string planWorkoutReply(library::TrackLibrary& library, std::string_view arguments,
                             PlanTracks* kept) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  const Plan plan = parsePlan(args['w']);
  PlanRequest request;
  request.seed = readSeed(args['s']);
  request.kept = parsePlacements(args['k'], plan.segments.size());
  request.excluded = readIds(args['x']);
  request.frozen = readSegments(args['z'], plan.segments.size());

  // The kept ids are handed over beside the plan because a kept track counts whatever its tempo,
  // so the plan's cadences alone would not show that it is needed.
  std::vector<std::int64_t> keptIds;
  for (const Placement& placement : request.kept) keptIds.push_back(placement.id);
  const std::vector<Track> tracks =
      kept ? kept->forPlan(library, plan, keptIds) : loadPlanTracks(library, plan, keptIds);
  const Proposal proposal = planWorkout(plan, tracks, request);

  std::vector<std::string> lines;
  std::int64_t actual = 0;
  int filled = 0;
  for (const SegmentResult& result : proposal.segments) {
    actual += result.seconds;
    filled += result.withinWindow ? 1 : 0;
  }
  core::FieldWriter head;
  // The plan goes back with its repeats written out, so the segment numbers of the S and T lines
  // match the pieces of this text. s is the seed as used, without a sign.
  head.add('w', lineValue(formatPlan(plan)))
      .add('s', std::to_string(request.seed))
      .add('n', std::to_string(plan.segments.size()))
      .add('d', std::to_string(plan.totalSeconds()))
      .add('a', std::to_string(actual))
      .add('f', std::to_string(filled));
  lines.push_back(std::move(head).text());
  for (std::size_t s = 0; s < plan.segments.size(); ++s) {
    const SegmentResult& result = proposal.segments[s];
    lines.push_back(segmentLine(s, plan.segments[s], result));
    // planned.track is an index into this very tracks vector, not a track id, so the vector must
    // stay unchanged between planning and here.
    for (const PlannedTrack& planned : result.tracks)
      lines.push_back(trackLine(s, tracks[planned.track], planned));
  }
  return joinLines(lines);
}

void install(core::Host& host, library::TrackLibrary& library, bool makeTables) {
  // Made here for a library that can be written; otherwise (another program holds it locked at
  // start-up, which must not wait for it) by the first save.
  if (makeTables) ensureWorkoutSchema(library);
  // The tracks are kept between requests and read again after any change of the library.
  auto planTracks = std::make_shared<PlanTracks>();
  // Holding the shared pointer by value keeps the cache alive after install returns. The library
  // is held by reference and must outlive the registered commands.
  host.registerCommand("planWorkout", [&library, planTracks](const std::string& arguments) {
    return planWorkoutReply(library, arguments, planTracks.get());
  });
  host.registerCommand("listWorkoutPlans", [&library](const std::string&) {
    std::vector<std::string> lines;
    for (const NamedPlan& plan : listPlans(library)) lines.push_back(planLine(plan));
    return joinLines(lines);
  });
  host.registerCommand("saveWorkoutPlan", [&library](const std::string& arguments) {
    ensureWorkoutSchema(library);
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    const std::string name = requireName(args['n'], "a saved plan");
    return "|i" + std::to_string(savePlan(library, name, args['w']));
  });
  host.registerCommand("removeWorkoutPlan", [&library](const std::string& arguments) {
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    removePlan(library, core::readWhole(args['i']));
    return std::string();
  });
  host.registerCommand("saveWorkoutPlaylist", [&library](const std::string& arguments) {
    ensureWorkoutSchema(library);
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    WorkoutPlaylist playlist;
    playlist.name = requireName(args['n'], "a playlist");
    playlist.genre = args['g'];
    playlist.description = args['d'];
    playlist.plan = args['w'];
    playlist.seed = static_cast<std::int64_t>(readSeed(args['s']));
    // The plan is parsed here for its segment count; a plan that does not read therefore raises
    // before the playlist is saved.
    playlist.placements = parsePlacements(args['q'], parsePlan(playlist.plan).segments.size());
    if (playlist.placements.empty()) throw PlanError("the playlist has no tracks");
    const std::int64_t id = saveWorkoutPlaylist(library, playlist);
    // The length is read back from the saved row, so the reply gives the stored value, or 0 when
    // no row is found.
    library::LibraryQuery row = library.query("SELECT PlayLen FROM playlists WHERE id = ?1", {id});
    return "|i" + std::to_string(id) + "|l" + (row.atEnd() ? std::string("0") : row.textOrEmpty(0));
  });
  host.registerCommand("listWorkoutPlaylists", [&library](const std::string&) {
    std::vector<std::string> lines;
    for (const WorkoutPlaylist& playlist : listWorkoutPlaylists(library)) {
      core::FieldWriter line;
      line.add('i', std::to_string(playlist.playlistId))
          .add('n', lineValue(playlist.name))
          .add('g', lineValue(playlist.genre))
          .add('d', lineValue(playlist.description))
          .add('w', lineValue(playlist.plan))
          .add('s', std::to_string(playlist.seed))
          .add('q', formatPlacements(playlist.placements));
      lines.push_back(std::move(line).text());
    }
    return joinLines(lines);
  });
}

}  // namespace pulsewright::workout
