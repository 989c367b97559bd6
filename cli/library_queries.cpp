// pulsewright match BPM and pulsewright playlists [KEYWORDS]: the page's tempo matching and
// playlist search, read straight from the library on this thread. A failing selection is an
// error here, never an empty answer.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "core/c_format.h"
#include "core/field_record.h"
#include "library/m3u8_writer.h"
#include "library/matching.h"
#include "library/playlists.h"
#include "library/track_library.h"
#include "platform/utf8_path.h"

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

// "3 tracks, 14:05 in all" (with how many have no known length).
std::string matchSummary(const std::vector<MatchedTrack>& tracks) {
  long long seconds = 0;
  std::size_t unknown = 0;
  for (const MatchedTrack& track : tracks) {
    if (track.seconds > 0) seconds += track.seconds;
    else ++unknown;
  }
  if (tracks.empty()) return "No tracks near this tempo.";
  std::string text = std::to_string(tracks.size()) +
                     (tracks.size() == 1 ? " track, " : " tracks, ") + durationText(seconds) +
                     " in all";
  if (unknown > 0) text += " (" + std::to_string(unknown) + " of unknown length)";
  return text;
}

// The tracks of a playlist's order (ids joined by ","), as JSON objects in that order; an id
// without a row is kept as the id alone, so the count still matches the stored playlist.
std::string playlistTracksJson(library::TrackLibrary& library, const std::string& order) {
  std::vector<std::string> items;
  for (const std::string& id : library::splitKeywords(order)) {
    if (id.empty()) continue;
    JsonObject item;
    item.whole("id", core::readWhole(id));
    library::LibraryQuery row =
        library.query("SELECT LastPath, Artist, Title, BPM, Detection FROM tracks WHERE id = ?1",
                      {std::int64_t{core::readWhole(id)}});
    if (!row.atEnd()) {
      const double bpm = core::readDecimal(row.textOrEmpty(3));
      item.text("artist", row.textOrEmpty(1)).text("title", row.textOrEmpty(2));
      if (bpm > 0) item.tempo("bpm", bpm);
      else item.null("bpm");
      const std::string detection = row.textOrEmpty(4);
      item.text("kind", bpm <= 0           ? ""
                        : detection == "1" ? "measured"
                                           : "given")
          .text("path", row.textOrEmpty(0));
    }
    items.push_back(item.str());
  }
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
  return out + "]";
}

// pulsewright playlists --m3u8 ID FILE: the stored playlist's tracks as an M3U8 file, paths
// below the file's folder written relative to it, as the page's export writes them.
int exportPlaylistFile(const Arguments& arguments) {
  if (arguments.operands.size() != 2)
    throw UsageError("--m3u8 needs a playlist ID and a FILE to write");
  const std::string& idText = arguments.operands[0];
  const int id = parseCount(idText, "the playlist ID", std::numeric_limits<int>::max());
  const std::string& file = arguments.operands[1];
  Session session(arguments.session, nullptr);
  library::LibraryQuery row = session.library().query(
      "SELECT TracksOrder FROM playlists WHERE id = ?1", {std::int64_t{id}});
  if (row.atEnd()) {
    std::fprintf(stderr, "pulsewright: no playlist has the ID %s\n", idText.c_str());
    return kExitFailed;
  }
  int missing = 0;
  const auto entries =
      library::collectPlaylistEntries(session.library(), row.textOrEmpty(0), &missing);
  std::error_code error;
  const std::string folder =
      platform::utf8Text(std::filesystem::absolute(platform::utf8Path(file), error).parent_path());
  const library::M3u8Text text = library::buildM3u8(entries, folder);
  if (std::string why = library::writeFileAtomically(file, text.text); !why.empty()) {
    std::fprintf(stderr, "pulsewright: the playlist was not written: %s\n", why.c_str());
    return kExitFailed;
  }
  std::fprintf(stderr, "Wrote %zu tracks to %s\n", text.written, file.c_str());
  const std::size_t skipped = static_cast<std::size_t>(missing) + text.leftOut.size();
  if (skipped > 0) {
    std::fprintf(stderr,
                 "pulsewright: %zu tracks were left out (no longer in the library, or a "
                 "line break in the path)\n",
                 skipped);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

std::vector<OptionSpec> matchOptions() {
  return {{"--tolerance", "-t", true, "a number"},
          {"--half-time", "", false},
          {"--m3u8", "", true, "a file"}};
}

int runMatch(const Arguments& arguments) {
  if (arguments.operands.size() != 1) throw UsageError("match needs exactly one BPM");
  const double target = parseNumber(arguments.operands.front(), "BPM");
  if (target <= 0)
    throw UsageError("BPM must be above 0, not '" + arguments.operands.front() + "'");
  double tolerance = kDefaultTolerance;
  if (arguments.values.count("--tolerance") != 0) {
    tolerance = parseNumber(arguments.values.at("--tolerance"), "--tolerance");
    if (tolerance < library::kMinTolerance || tolerance > library::kMaxTolerance) {
      std::fprintf(stderr, "pulsewright: the tolerance is kept between 2 and 100 BPM; using %s\n",
                   tempoText(library::clampTolerance(tolerance)).c_str());
    }
  }
  const bool halfTime = arguments.has("--half-time");

  Session session(arguments.session, nullptr);
  std::vector<MatchedTrack> tracks;
  collectMatches(session.library(), "same", target, tolerance, tracks);
  // Half time: one stride on every beat of a track at half the tempo, as strict as the page
  // makes it (half the tolerance, within the library's bounds).
  if (halfTime) collectMatches(session.library(), "half", target / 2, tolerance / 2, tracks);
  // Closest to its group's tempo first; the group at tempo before the half-time one.
  std::stable_sort(tracks.begin(), tracks.end(), [](const MatchedTrack& a, const MatchedTrack& b) {
    if (a.kind != b.kind) return a.kind == "same";
    return std::fabs(a.bpm - a.target) < std::fabs(b.bpm - b.target);
  });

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
          .tempo("bpm", track.bpm)
          .text("artist", track.artist)
          .text("title", track.title)
          .text("path", track.path)
          .whole("id", core::readWhole(track.id));
      if (track.seconds >= 0) item.whole("seconds", track.seconds);
      else item.null("seconds");
      items.push_back(item.str());
    }
    std::fputs(jsonArray(items).c_str(), stdout);
  } else {
    Table table;
    for (const MatchedTrack& track : tracks)
      table.add({tempoText(track.bpm), cell(track.artist), cell(track.title), track.path});
    table.print();
    std::fflush(stdout);
    // On standard error, so that a script reading the lines gets the tracks alone.
    std::fprintf(stderr, "%s\n", matchSummary(tracks).c_str());
  }
  std::fflush(stdout);
  return kExitOk;
}

std::vector<OptionSpec> playlistsOptions() { return {{"--m3u8", "", false}}; }

int runPlaylists(const Arguments& arguments) {
  if (arguments.has("--m3u8")) return exportPlaylistFile(arguments);
  Session session(arguments.session, nullptr);
  std::vector<std::string> items;
  Table table;
  const std::atomic<bool> never{false};
  // Each KEYWORD is one keyword; none lists every playlist.
  library::sendMatchingPlaylists(
      session.library(), arguments.operands, never, [&](std::string_view row) {
        const core::FieldRecord fields = core::parseFieldRecord(row);
        const std::string& order = fields['o'];
        if (arguments.json) {
          JsonObject item;
          item.whole("id", core::readWhole(fields['i']))
              .text("name", fields['n'])
              .text("genre", fields['g'])
              .text("description", fields['d'])
              .whole("seconds", core::readWhole(fields['l']))
              .raw("tracks", playlistTracksJson(session.library(), order));
          items.push_back(item.str());
        } else {
          table.add({fields['i'], cell(fields['n']), cell(fields['g']),
                     std::to_string(countIds(order)), cell(fields['d'])});
        }
        return true;
      });
  if (arguments.json) std::fputs(jsonArray(items).c_str(), stdout);
  else table.print();
  std::fflush(stdout);
  if (items.empty() && table.empty()) {
    std::fputs(arguments.operands.empty() ? "pulsewright: no playlists are stored yet\n"
                                          : "pulsewright: no playlist matches these keywords\n",
               stderr);
  }
  return kExitOk;
}

}  // namespace pulsewright::cli
