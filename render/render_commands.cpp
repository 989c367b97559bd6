/*
 * Connects the page to the workout render: it registers the commands with the host, turns the
 * page's field records into settings and requests, and turns reports back into records.
 * renderWorkout builds its request before any worker starts, so bad input fails the command
 * itself, and then hands the render to a worker. The worker's progress and result travel as window
 * messages, whose handlers pass the text to the page. A shared RenderState holds the cancel flag
 * and lets a new render be refused while one is running.
 */
#include "render/render_commands.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "core/c_format.h"
#include "core/field_record.h"
#include "core/registry_text.h"
#include "platform/file_system.h"
#include "render/render_messages.h"
#include "render/spoken_cues.h"
#include "workout/workout_plan.h"

namespace pulsewright::render {
namespace {

// The error texts below spell out these limits in words, so a change here needs a change there.
constexpr double kMaxStretchPercent = 50;
constexpr double kMaxFadeSeconds = 30;
// In kbit/s, as the page gives it; the encoder's settings hold bits a second.
constexpr int kMinBitRate = 32;
constexpr int kMaxBitRate = 320;

std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += '\n';
    // Separators are taken out of each item, so that no file name or message can break up the
    // record that carries the list.
    text += core::withoutFieldSeparators(item);
  }
  return text;
}

// A number from the page, or nullopt when the text is not one (or lies outside low..high).
std::optional<double> numberIn(const std::string& text, double low, double high) {
  const std::string trimmed = core::trimCSpace(text);
  // Only digits and points get through, so signs and exponents are refused: "-5" and "1e3" both
  // give nullopt.
  if (trimmed.empty() || trimmed.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  const double value = core::readDecimal(trimmed);
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::string stateOf(const RenderReport& report) {
  // The first match wins: a refused or cancelled report is never shown as done or failed.
  if (report.refused) return "refused";
  if (report.cancelled) return "cancelled";
  return report.succeeded() ? "done" : "failed";
}

std::string progressRecord(const RenderStatus& status) {
  core::FieldWriter record;
  // Tracks are counted from 0 in the status and from 1 on the page.
  record.add('t', std::to_string(status.track + 1))
      .add('n', std::to_string(status.tracks))
      .add('a', std::to_string(status.trackPercent))
      .add('p', std::to_string(status.overallPercent));
  return std::move(record).text();
}

// Held through a shared pointer by the commands and the worker, so it lives as long as the last of
// them. The flags are atomic because the worker uses them while commands may read or set them.
struct RenderState {
  std::atomic<bool> cancel{false};
  std::atomic<bool> running{false};
};

}  // namespace

// A stored value that is missing, malformed or out of range leaves the default of RenderSettings
// in place, so this does not fail on bad text.
RenderSettings storedSettings(core::Host& host) {
  RenderSettings settings;
  if (auto stretch = numberIn(core::RegistryText(host.settings(), kStretchSetting).value(), 0,
                              kMaxStretchPercent)) {
    // Stored as a percentage, used as a fraction: "8" gives a limit of 0.08, and "0" turns
    // stretching off.
    settings.stretchLimit = *stretch / 100;
    settings.stretch = *stretch > 0;
  }
  if (auto fade =
          numberIn(core::RegistryText(host.settings(), kFadeSetting).value(), 0, kMaxFadeSeconds))
    settings.fadeSeconds = *fade;
  if (auto rate = numberIn(core::RegistryText(host.settings(), kBitRateSetting).value(),
                           kMinBitRate, kMaxBitRate))
    settings.encode.bitRate = static_cast<int>(*rate) * 1000;
  if (core::RegistryText(host.settings(), kFormatSetting).value() == "m4a")
    settings.encode.format = AudioFormat::m4a;
  if (auto crossfade = numberIn(core::RegistryText(host.settings(), kCrossfadeSetting).value(), 0,
                                kMaxFadeSeconds))
    settings.crossfadeSeconds = *crossfade;
  return settings;
}

RenderRequest renderRequest(core::Host& host, library::TrackLibrary& library,
                            const std::string& arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  RenderSettings settings = storedSettings(host);
  // A limit in the request overrides the stored one for this render only; nothing is written back.
  if (!args['s'].empty()) {
    const auto stretch = numberIn(args['s'], 0, kMaxStretchPercent);
    if (!stretch) throw std::invalid_argument("the stretch limit is a percentage from 0 to 50");
    settings.stretchLimit = *stretch / 100;
    settings.stretch = *stretch > 0;
  }
  settings.cues = args['q'] == "1";
  settings.singleFile = args['o'] == "1";
  if (!args['l'].empty()) settings.language = args['l'];
  if (settings.cues) {
    // Asked before the request is built, so a render that wants cues it cannot have fails early
    // and with the reason.
    if (const std::string reason = cueUnavailableReason(); !reason.empty())
      throw std::runtime_error("spoken cues are off: " + reason);
  }
  RenderRequest request;
  // The first field present decides the kind of render: 'i' a playlist, 'y' a copy at the cadence
  // in 't', 'v' a list of places, and otherwise the plan in 'w'.
  if (!args['i'].empty()) {
    request = requestForPlaylist(library, core::readWhole(args['i']));
  } else if (!args['y'].empty()) {
    const auto cadence = numberIn(args['t'], workout::kMinCadence, workout::kMaxCadence);
    if (!cadence) throw std::invalid_argument("a copy at a cadence needs a cadence from 40 to 300");
    request = requestForCopy(library, core::readWhole(args['y']), *cadence);
  } else if (!args['v'].empty()) {
    request = requestForPlaces(library, args['w'], args['v']);
  } else {
    request = requestForPlan(library, args['w'], settings);
    request.name = core::trimCSpace(args['n']).empty() ? "Workout" : args['n'];
  }
  if (!args['n'].empty()) request.name = args['n'];
  // Set after the branches, since each of them replaces the whole request.
  request.settings = settings;
  request.destination = args['p'];
  // A relative path would depend on the process's current folder, so it is refused.
  if (!platform::isFullPath(request.destination))
    throw std::invalid_argument("the destination is not a full path: \"" + args['p'] + "\"");
  return request;
}

std::string doneRecord(const RenderReport& report) {
  core::FieldWriter record;
  // Keys differ by case: 'f' is the number of failures, 'F' the list of files.
  record.add('s', stateOf(report))
      .add('k', std::to_string(report.rendered))
      .add('m', std::to_string(report.listed))
      .add('f', std::to_string(report.failed))
      .add('x', std::to_string(report.overLimit))
      .add('c', report.cuesSpoken ? "1" : "0")
      .add('g', report.stretcher)
      .add('d', core::withoutFieldSeparators(report.folder))
      .add('l', core::withoutFieldSeparators(report.playlistFile))
      .add('F', lines(report.files))
      .add('e', lines(report.errors))
      .add('w', lines(report.notes));
  return std::move(record).text();
}

// The registered functions keep references to host and library, so both must outlive them.
void install(core::Host& host, library::TrackLibrary& library) {
  const auto state = std::make_shared<RenderState>();
  host.registerCancelAll([state] { state->cancel = true; });
  host.registerCommand("renderSettings", [&host](const std::string&) {
    const RenderSettings settings = storedSettings(host);
    const std::string reason = cueUnavailableReason();
    core::FieldWriter record;
    // Stretching that is off is reported as 0, the same value that storedSettings reads back as
    // off.
    record.add('s', workout::formatTempo(settings.stretch ? settings.stretchLimit * 100 : 0))
        .add('f', workout::formatTempo(settings.fadeSeconds))
        .add('b', std::to_string(settings.encode.bitRate / 1000))
        .add('m', settings.encode.format == AudioFormat::mp3 ? "mp3" : "m4a")
        .add('x', workout::formatTempo(settings.crossfadeSeconds))
        .add('c', reason.empty() ? "1" : "0")
        .add('r', core::withoutFieldSeparators(reason))
        .add('k', stretchFilterName());
    return std::move(record).text();
  });
  host.registerCommand("setRenderSettings", [&host](const std::string& arguments) {
    const core::FieldRecord args = core::parseFieldRecord(arguments);
    // Every field is checked before the first one is stored, so a refused call changes nothing.
    const auto stretch = numberIn(args['s'], 0, kMaxStretchPercent);
    const auto fade = numberIn(args['f'], 0, kMaxFadeSeconds);
    const auto rate = numberIn(args['b'], kMinBitRate, kMaxBitRate);
    if (!stretch) throw std::invalid_argument("the stretch limit is a percentage from 0 to 50");
    if (!fade) throw std::invalid_argument("the fade is from 0 to 30 seconds");
    if (!rate) throw std::invalid_argument("the bit rate is from 32 to 320 kbit/s");
    if (args['m'] != "mp3" && args['m'] != "m4a")
      throw std::invalid_argument("the format is mp3 or m4a");
    // Optional, so that a page that does not know it still sets the others.
    const std::string crossfade = args['x'].empty() ? "0" : args['x'];
    if (!numberIn(crossfade, 0, kMaxFadeSeconds))
      throw std::invalid_argument("the cross-fade is from 0 to 30 seconds");
    core::RegistryText(host.settings(), kStretchSetting) = args['s'];
    core::RegistryText(host.settings(), kFadeSetting) = args['f'];
    core::RegistryText(host.settings(), kBitRateSetting) = args['b'];
    core::RegistryText(host.settings(), kFormatSetting) = args['m'];
    core::RegistryText(host.settings(), kCrossfadeSetting) = crossfade;
    return std::string();
  });
  host.registerCommand("renderWorkout", [&host, &library, state](const std::string& arguments) {
    if (state->running) throw std::runtime_error("a render is running; cancel it first");
    // Built before the flags are touched: if it throws, running stays false and the next attempt
    // is not refused.
    RenderRequest request = renderRequest(host, library, arguments);
    // Cleared before the worker starts, or a cancel left from an earlier render would stop this
    // one at once.
    state->cancel = false;
    state->running = true;
    // The worker gets its own copy of the request, since this function returns while the render
    // goes on.
    const bool started = host.startWorker("workout render", [&host, state, request] {
      const RenderReport report =
          renderWorkout(request, state->cancel, [&host](const RenderStatus& status) {
            host.window().post(
                platform::Message{message::kRenderProgress, 0, 0, progressRecord(status)});
          });
      // Cleared before the result is sent, so a page that answers it by starting another render is
      // not refused.
      state->running = false;
      host.window().send(platform::Message{message::kRenderDone, 0, 0, doneRecord(report)});
    });
    if (!started) {
      // No worker will clear the flag in this case, and leaving it set would block every later
      // render.
      state->running = false;
      throw std::runtime_error("the program is shutting down");
    }
    return std::string();
  });
  host.registerCommand("cancelRenderWorkout", [state](const std::string&) {
    // Only asks for the stop; the page learns of the end through onRenderDone.
    state->cancel = true;
    return std::string();
  });
  host.registerHandler(message::kRenderProgress, [&host](const platform::Message& message) {
    host.notifyPage("onRenderProgress", message.text);
  });
  host.registerHandler(message::kRenderDone, [&host](const platform::Message& message) {
    host.notifyPage("onRenderDone", message.text);
  });
}

}  // namespace pulsewright::render
