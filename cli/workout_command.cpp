// pulsewright workout render PLAN_OR_NAME --out DIR: a workout copied at the cadence
// (render/workout_render.h), on this thread, with progress on a terminal.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/output.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "core/c_format.h"
#include "platform/console.h"
#include "platform/utf8_path.h"
#include "render/spoken_cues.h"
#include "render/workout_render.h"
#include "workout/workout_store.h"

namespace pulsewright::cli {
namespace {

// "8%", "8 %" or "8": a stretch limit as a fraction; "0" turns stretching off.
double parseStretch(std::string text) {
  while (!text.empty() && (text.back() == '%' || text.back() == ' ')) text.pop_back();
  // Only the end of the text is stripped, so "8 %" loses the sign, then the blank, and parseNumber
  // sees "8".
  const double percent = parseNumber(text, "--stretch");
  // Both bounds are in percent and are themselves allowed, so the largest fraction that comes back
  // is 0.5.
  if (percent < 0 || percent > 50) throw UsageError("--stretch must lie between 0 and 50 %");
  return percent / 100.0;
}

// The language of the spoken cues: --language, else the locale's ("de_DE.UTF-8" gives "de").
std::string cueLanguage(const Arguments& arguments) {
  if (arguments.values.count("--language") != 0) return arguments.values.at("--language");
  // A variable that is unset, empty, "C" or "POSIX" names no language and the next one is tried:
  // LC_ALL=C with LANG=fr_FR.UTF-8 still gives "fr". English is the answer when all three are
  // passed over.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0' && std::string(value) != "C" &&
        std::string(value) != "POSIX")
      return std::string(value).substr(0, 2);
  }
  return "en";
}

// An option that is absent leaves the RenderSettings default in place. Bad values throw UsageError
// here, and runWorkout calls this before it makes the Session, so such a command line fails
// without taking the data folder's lock.
render::RenderSettings settingsOf(const Arguments& arguments) {
  render::RenderSettings settings;
  if (arguments.values.count("--stretch") != 0) {
    settings.stretchLimit = parseStretch(arguments.values.at("--stretch"));
    // Limit and switch are set together, so that they cannot disagree: "8%" gives 0.08 and turns
    // stretching on, "0" gives 0 and turns it off.
    settings.stretch = settings.stretchLimit > 0;
  }
  if (arguments.values.count("--fade") != 0) {
    settings.fadeSeconds = parseNumber(arguments.values.at("--fade"), "--fade");
    if (settings.fadeSeconds < 0 || settings.fadeSeconds > 30)
      throw UsageError("--fade must lie between 0 and 30 seconds");
  }
  if (arguments.values.count("--crossfade") != 0) {
    settings.crossfadeSeconds = parseNumber(arguments.values.at("--crossfade"), "--crossfade");
    if (settings.crossfadeSeconds < 0 || settings.crossfadeSeconds > 30)
      throw UsageError("--crossfade must lie between 0 and 30 seconds");
  }
  if (arguments.values.count("--format") != 0) {
    const std::string& format = arguments.values.at("--format");
    // "mp3" passes the checks without an assignment, so it means whatever format RenderSettings
    // starts with. A change of that default would also change what --format mp3 does.
    if (format == "m4a" || format == "aac") {
      settings.encode.format = render::AudioFormat::m4a;
    } else if (format != "mp3") {
      throw UsageError("--format is mp3 or m4a, not \"" + format + "\"");
    }
  }
  if (arguments.values.count("--bitrate") != 0)
    settings.encode.bitRate = parseCount(arguments.values.at("--bitrate"), "--bitrate", 320) * 1000;
  // The rate is held in bit/s by now: --bitrate 31 has become 31000 and is refused. The test
  // stands outside the option's own branch and so covers the default rate as well.
  if (settings.encode.bitRate < 32000) throw UsageError("--bitrate must be at least 32 (kbit/s)");
  if (arguments.values.count("--jobs") != 0)
    settings.threads =
        static_cast<unsigned>(parseCount(arguments.values.at("--jobs"), "--jobs", 256));
  settings.cues = arguments.has("--cues");
  settings.singleFile = arguments.has("--single-file");
  // This has to follow the line that sets singleFile. A crossfade of 0 is accepted without
  // --single-file, since nothing would overlap.
  if (settings.crossfadeSeconds > 0 && !settings.singleFile)
    throw UsageError("--crossfade needs --single-file: separate files play one after the other");
  settings.language = cueLanguage(arguments);
  return settings;
}

// With --cadence, NAME is any saved playlist, copied with every track at that cadence.
render::RenderRequest copyAtCadence(library::TrackLibrary& library, const std::string& name,
                                    const std::string& cadenceText) {
  const double cadence = parseNumber(cadenceText, "--cadence");
  // The range is checked before the query, so a bad cadence is reported even when the playlist
  // name is wrong too.
  if (cadence < workout::kMinCadence || cadence > workout::kMaxCadence)
    throw UsageError("--cadence must lie between 40 and 300 steps per minute");
  // Should several playlists share the name, the one with the highest id comes first, and only
  // that row is read. The name is bound as a parameter, so quotes in it cannot alter the
  // statement.
  library::LibraryQuery row = library.query(
      "SELECT id FROM playlists WHERE Name = ?1 ORDER BY id DESC", {std::string_view(name)});
  if (row.atEnd()) throw UsageError("no saved playlist is named \"" + name + "\"");
  return render::requestForCopy(library, core::readWhole(row.textOrEmpty(0)), cadence);
}

// PLAN_OR_NAME: a workout playlist saved from the builder, a saved plan or template by name, or
// plan text.
render::RenderRequest requestFor(library::TrackLibrary& library, const std::string& planOrName,
                                 const render::RenderSettings& settings) {
  workout::ensureWorkoutSchema(library);
  // The order of the lookups settles a clash: a workout playlist wins over a saved plan of the
  // same name, and both win over reading the text as a plan. Names must match exactly, case
  // included.
  for (const workout::WorkoutPlaylist& playlist : workout::listWorkoutPlaylists(library)) {
    if (playlist.name == planOrName)
      return render::requestForPlaylist(library, playlist.playlistId);
  }
  for (const workout::NamedPlan& plan : workout::listPlans(library)) {
    if (plan.name == planOrName) {
      render::RenderRequest request = render::requestForPlan(library, plan.plan, settings);
      // requestForPlan is given only the plan's text, so the name it was saved under has to be put
      // on the request here.
      request.name = plan.name;
      return request;
    }
  }
  // A mistyped name also ends up here and fails as plan text, which is why the message lists all
  // three readings. Only PlanError is turned into a usage error; the saved plans above are outside
  // this try, so an error in one of them passes on unchanged.
  try {
    render::RenderRequest request = render::requestForPlan(library, planOrName, settings);
    request.name = "Workout";
    return request;
  } catch (const workout::PlanError& e) {
    throw UsageError(
        "\"" + planOrName +
        "\" is neither a saved workout playlist, a plan's name nor a plan: " + e.what());
  }
}

// The carriage return makes each call overwrite the line before it, and the padded percentages
// keep the text from shrinking as they change. The track index counts from 0, so index 0 of 12
// shows as "track 1 of 12". No line feed is written; runWorkout adds it after the last call.
void showProgress(const render::RenderStatus& status) {
  std::fprintf(stderr, "\rtrack %zu of %zu: %3d %%   whole workout: %3d %%", status.track + 1,
               status.tracks, status.trackPercent, status.overallPercent);
  std::fflush(stderr);
}

// Standard output gets only the result, either the JSON object or one path per line, so that a
// script can read it. Notes, errors and the closing count go to standard error in both modes.
void printReport(const render::RenderReport& report, bool json) {
  if (json) {
    JsonObject object;
    object.text("folder", report.folder)
        .text("playlist", report.playlistFile)
        .whole("rendered", report.rendered)
        .whole("failed", report.failed)
        .whole("over_limit", report.overLimit)
        .raw("cancelled", report.cancelled ? "true" : "false")
        .raw("cues", report.cuesSpoken ? "true" : "false")
        .text("stretcher", report.stretcher)
        .number("seconds", report.seconds)
        .raw("files", jsonStrings(report.files))
        .raw("notes", jsonStrings(report.notes))
        .raw("errors", jsonStrings(report.errors));
    std::fputs((object.str() + "\n").c_str(), stdout);
  } else {
    for (const std::string& file : report.files) std::printf("%s\n", file.c_str());
    if (!report.playlistFile.empty()) std::printf("%s\n", report.playlistFile.c_str());
  }
  // Standard output may be buffered, so it is flushed first; otherwise the messages below could
  // appear ahead of the paths when both streams go to one place.
  std::fflush(stdout);
  for (const std::string& note : report.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  for (const std::string& error : report.errors)
    std::fprintf(stderr, "pulsewright workout render: %s\n", error.c_str());
  if (report.cancelled) std::fprintf(stderr, "pulsewright workout render: interrupted\n");
  std::fprintf(stderr, "%d of %d tracks rendered (%s)\n", report.rendered, report.listed,
               report.stretcher.c_str());
}

}  // namespace

// The entries marked true take a value and are read through arguments.values; the two marked false
// are switches read with has(). The code above and below looks them up by these exact spellings,
// so a renamed option must be changed there too.
std::vector<OptionSpec> workoutOptions() {
  return {{"--out", "-o", true, "a folder"},
          {"--stretch", "", true, "a share such as 8%"},
          {"--cues", "", false},
          {"--single-file", "", false},
          {"--format", "", true, "mp3 or m4a"},
          {"--bitrate", "", true, "a number"},
          {"--fade", "", true, "a number"},
          {"--language", "", true, "a language code"},
          {"--jobs", "-j", true, "a number"},
          {"--crossfade", "", true, "a number"},
          {"--cadence", "", true, "a number"}};
}

// Whatever can be refused without the library is checked before the Session exists. From then on
// the session holds the data folder's lock until this function returns, through the whole
// rendering and the report.
int runWorkout(const Arguments& arguments) {
  if (arguments.operands.empty() || arguments.operands.front() != "render")
    throw UsageError("the workout command's action is missing: render");
  // The action word counts as an operand, so the plan is operand 1. A plan with unquoted blanks
  // arrives as several operands and is refused here.
  if (arguments.operands.size() != 2)
    throw UsageError("workout render takes one PLAN_OR_NAME (quote a plan that has blanks)");
  if (arguments.values.count("--out") == 0) throw UsageError("--out DIR is missing");
  const render::RenderSettings settings = settingsOf(arguments);
  if (settings.cues) {
    // An empty reason means that cues can be spoken.
    if (const std::string reason = render::cueUnavailableReason(); !reason.empty())
      throw std::runtime_error("--cues cannot be used: " + reason);
  }
  // With no sink, the session's page drops every notification; progress comes from the renderer's
  // callback instead.
  Session session(arguments.session, nullptr);
  // With --cadence the operand is looked up only among saved playlists, never as a plan.
  render::RenderRequest request =
      arguments.values.count("--cadence") != 0
          ? copyAtCadence(session.library(), arguments.operands[1],
                          arguments.values.at("--cadence"))
          : requestFor(session.library(), arguments.operands[1], settings);
  // copyAtCadence is not given the settings, so they are put on the request here for both
  // branches.
  request.settings = settings;
  request.destination = platform::utf8Text(
      std::filesystem::absolute(platform::utf8Path(arguments.values.at("--out"))));
  // A folder named on the command line is made, as a shell user expects of --out.
  std::error_code made;
  std::filesystem::create_directories(platform::utf8Path(request.destination), made);
  // Redirected to a file, the progress would pile up as one long line of carriage returns, so it
  // is shown only on a terminal.
  const bool terminal = platform::isTerminal(stderr) && !arguments.json;
  // Ctrl+C sets this flag from the watcher's thread. The session's own cancelling reaches only the
  // host's scan and measurement, so this rendering has to be stopped through the flag.
  const render::RenderReport report = render::renderWorkout(
      request, session.interruptedFlag(), [&](const render::RenderStatus& status) {
        if (terminal) showProgress(status);
      });
  if (terminal) std::fputs("\n", stderr);
  printReport(report, arguments.json);
  // Cancellation is tested first, so an interrupted run returns 130 whatever succeeded() says.
  if (report.cancelled) return kExitInterrupted;
  return report.succeeded() ? kExitOk : kExitFailed;
}

}  // namespace pulsewright::cli
