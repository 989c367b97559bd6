// pulsewright match BPM and pulsewright playlists [KEYWORDS]: the page's tempo matching and
// playlist search, read straight from the library on this thread. A failing selection is an
// error here, never an empty answer.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "core/c_format.h"
#include "core/field_record.h"
#include "library/matching.h"
#include "library/playlists.h"

namespace pulsewright::cli {
namespace {

// The page's default tolerance.
constexpr double kDefaultTolerance = 4.0;

// One result row together with the group it was found in. Each track carries its own target,
// because the two groups are sorted by distance from different tempos.
struct MatchedTrack {
  std::string kind;  // "same" or "half"
  double target = 0;
  double bpm = 0;
  std::string id, artist, title, path;
  int seconds = -1;
};

// One group of the page's tempo matching: the tracks near target, with the tolerance read and
// bounded as the page's request is.
void collectMatches(library::TrackLibrary& library, const std::string& kind, double target,
                    double tolerance, std::vector<MatchedTrack>& into) {
  // Both numbers are written into a text record and read back, so bounding the tolerance is left
  // to the reader. Callers may pass a tolerance outside the limits.
  const library::MatchRequest request = library::readMatchRequest(
      core::FieldWriter().add('b', core::formatF(target)).add('r', core::formatF(tolerance)).text());
  // Constant and false, so the query is not stopped through this flag.
  const std::atomic<bool> never{false};
  library::sendMatchingTracks(library, request, never, [&](std::string_view row) {
    const core::FieldRecord fields = core::parseFieldRecord(row);
    // The track holds its own copies of the strings, so the result does not depend on the row
    // after the callback returns.
    MatchedTrack track;
    track.kind = kind;
    // Takes the target from the request, so that the sort measures distance from the value the
    // selection was given.
    track.target = request.target;
    track.bpm = core::readDecimal(fields['b']);
    track.id = fields['i'];
    track.artist = fields['a'];
    track.title = fields['t'];
    track.path = fields['p'];
    // An empty length must not be read as a number: -1 means unknown, and it becomes null in JSON
    // and -1 in the playlist.
    track.seconds = fields['l'].empty() ? -1 : core::readWhole(fields['l']);
    into.push_back(std::move(track));
    return true;
  });
}

// Counts the ids in a playlist's order text. Empty pieces are skipped, so a stray separator does
// not count as a track.
std::size_t countIds(const std::string& order) {
  if (order.empty()) return 0;
  std::size_t count = 0;
  for (const std::string& piece : library::splitKeywords(order)) count += piece.empty() ? 0 : 1;
  return count;
}

}  // namespace

std::vector<OptionSpec> matchOptions() {
  return {{"--tolerance", "-t", true}, {"--half-time", "", false}, {"--m3u8", "", true}};
}

int runMatch(const Arguments& arguments) {
  // Operands and numbers are checked before the session is created, so a usage error is reported
  // without setting one up.
  if (arguments.operands.size() != 1) throw UsageError("match needs exactly one BPM");
  const double target = parseNumber(arguments.operands.front(), "BPM");
  if (target <= 0)
    throw UsageError("BPM must be above 0, not '" + arguments.operands.front() + "'");
  double tolerance = kDefaultTolerance;
  if (arguments.values.count("--tolerance") != 0) {
    tolerance = parseNumber(arguments.values.at("--tolerance"), "--tolerance");
    // This only tells the user; tolerance keeps the typed value and the bounding happens in
    // collectMatches. The notice goes to standard error, so the result on standard output stays
    // readable by a script.
    if (tolerance < library::kMinTolerance || tolerance > library::kMaxTolerance) {
      std::fprintf(stderr, "pulsewright: the tolerance is kept between 2 and 100 BPM; using %s\n",
                   tempoText(library::clampTolerance(tolerance)).c_str());
    }
  }
  const bool halfTime = arguments.has("--half-time");

  // No notification handler is passed, because the rows come back through the query's own
  // callback.
  Session session(arguments.session, nullptr);
  std::vector<MatchedTrack> tracks;
  // With BPM 140 and the default tolerance of 4 this group covers 136 to 144; with --half-time the
  // second group covers 70 within 2, so 68 to 72.
  collectMatches(session.library(), "same", target, tolerance, tracks);
  // Half time: one stride on every beat of a track at half the tempo, as strict as the page
  // makes it (half the tolerance, within the library's bounds).
  if (halfTime) collectMatches(session.library(), "half", target / 2, tolerance / 2, tracks);
  // Closest to its group's tempo first; the group at tempo before the half-time one.
  std::stable_sort(tracks.begin(), tracks.end(), [](const MatchedTrack& a, const MatchedTrack& b) {
    // The group decides first, because distances from different targets should not be mixed. For
    // BPM 120, a track at 123 comes before one at 60, although the second hits its target exactly.
    if (a.kind != b.kind) return a.kind == "same";
    // For a target of 120, tracks at 121 and 118 have distances 1 and 2 and sort in that order.
    // Equal distances keep the order in which the library sent them, as the sort is stable.
    return std::fabs(a.bpm - a.target) < std::fabs(b.bpm - b.target);
  });

  // The playlist is written after sorting, so it has the order of the printed list, and before
  // printing, so a failed write ends the command with nothing on standard output. Without matches
  // the file still gets its header line.
  if (arguments.values.count("--m3u8") != 0) {
    std::vector<PlaylistEntry> entries;
    for (const MatchedTrack& track : tracks)
      entries.push_back({track.path, track.artist, track.title, track.seconds});
    const std::string& file = arguments.values.at("--m3u8");
    if (std::string error = writeFileAtomically(file, m3u8Text(entries)); !error.empty()) {
      std::fprintf(stderr, "pulsewright: the playlist was not written: %s\n", error.c_str());
      return kExitFailed;
    }
  }

  if (arguments.json) {
    std::vector<std::string> items;
    for (const MatchedTrack& track : tracks) {
      JsonObject item;
      item.text("kind", track.kind)
          .number("bpm", track.bpm)
          .text("artist", track.artist)
          .text("title", track.title)
          .text("path", track.path)
          .whole("id", core::readWhole(track.id));
      // The key is present in either case, so a reader of the JSON can count on it.
      if (track.seconds >= 0) item.whole("seconds", track.seconds);
      else item.null("seconds");
      items.push_back(item.str());
    }
    std::fputs(jsonArray(items).c_str(), stdout);
  } else {
    for (const MatchedTrack& track : tracks) {
      // The path comes last, so a tab inside it cannot shift the columns before it.
      const std::string line = tempoText(track.bpm) + "\t" + cell(track.artist) + "\t" +
                               cell(track.title) + "\t" + track.path + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
  std::fflush(stdout);
  return kExitOk;
}

std::vector<OptionSpec> playlistsOptions() { return {}; }

// Text lines are written while the selection runs, but JSON objects are gathered first because
// jsonArray has to know which one is last. If the selection throws halfway, no JSON is printed,
// while earlier text lines may already be out.
int runPlaylists(const Arguments& arguments) {
  Session session(arguments.session, nullptr);
  std::vector<std::string> items;
  const std::atomic<bool> never{false};
  // Each KEYWORD is one keyword; none lists every playlist.
  library::sendMatchingPlaylists(
      session.library(), arguments.operands, never, [&](std::string_view row) {
        const core::FieldRecord fields = core::parseFieldRecord(row);
        // One text holds the ids of the playlist's tracks. It refers into fields, so it must not
        // outlive this callback.
        const std::string& order = fields['o'];
        if (arguments.json) {
          JsonObject item;
          std::vector<std::string> ids;
          for (const std::string& id : library::splitKeywords(order)) ids.push_back(id);
          std::string idList = "[";
          // Each id is read as a number and formatted again, which gives unquoted JSON numbers:
          // ids 7, 9 and 12 become "[7, 9, 12]".
          for (std::size_t i = 0; i < ids.size(); ++i)
            idList += (i > 0 ? ", " : "") + core::formatD(core::readWhole(ids[i]));
          idList += "]";
          // The id list goes in through raw() because it is JSON already; text() would turn it
          // into a quoted string.
          item.whole("id", core::readWhole(fields['i']))
              .text("name", fields['n'])
              .text("genre", fields['g'])
              .text("description", fields['d'])
              .whole("seconds", core::readWhole(fields['l']))
              .raw("tracks", idList);
          items.push_back(item.str());
        } else {
          const std::string line = fields['i'] + "\t" + cell(fields['n']) + "\t" +
                                   cell(fields['g']) + "\t" + std::to_string(countIds(order)) +
                                   "\t" + cell(fields['d']) + "\n";
          std::fwrite(line.data(), 1, line.size(), stdout);
        }
        return true;
      });
  // With no playlist found this still prints an empty array, so the output remains valid JSON.
  if (arguments.json) std::fputs(jsonArray(items).c_str(), stdout);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace pulsewright::cli
