/*
 * Turns a segment's numbers into a sentence and the sentence into stereo samples at the render's
 * rate. cueText only builds the text; speakCue gives it to espeak-ng, whose callback gathers mono
 * samples in a vector, and toRenderRate resamples them. espeak-ng is started once, by the first
 * call that needs it, and keeps its voice and callback process-wide, so speakCue and
 * cueUnavailableReason hold one mutex for their whole run.
 */
#include "render/spoken_cues.h"

#include <espeak-ng/speak_lib.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/paths.h"
#include "workout/workout_plan.h"

namespace pulsewright::render {
namespace {

// Held around every use of espeak-ng, its start included. speech() takes no lock itself, so its
// callers must hold this one first.
std::mutex speechMutex;

struct Speech {
  int rate = 0;  // espeak-ng's sample rate; 0 when it cannot start
  std::string reason;
};

// A failed start is kept like a good one: later calls get the same rate of 0 and the same reason,
// with no second try in this process.
const Speech& speech() {
  static const Speech started = [] {
    Speech result;
    // Where the program ships the voice data beside itself (Windows), espeak-ng is pointed at
    // it; elsewhere it finds the system's.
    const std::string dataParent = platform::narrowExecutableDir();
    result.rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0,
                                    dataParent.empty() ? nullptr : dataParent.c_str(), 0);
    if (result.rate <= 0) {
      result.rate = 0;
      result.reason = "espeak-ng could not start: its voice data (espeak-ng-data) is missing";
    }
    return result;
  }();
  return started;
}

// espeak-ng calls this with one chunk after another during synthesis. A null wav marks the end of
// the speech, and returning 0 lets synthesis go on. The events carry the vector that speakCue
// passed as user data.
int collect(short* wav, int count, espeak_EVENT* events) {
  if (wav == nullptr || count <= 0) return 0;
  auto* samples = static_cast<std::vector<short>*>(events->user_data);
  samples->insert(samples->end(), wav, wav + count);
  return 0;
}

struct Words {
  const char* interval;
  const char* of;
  const char* steps;
  const char* to;
  const char* minute;
  const char* minutes;
  const char* second;
  const char* seconds;
};

const Words& wordsFor(const std::string& language) {
  static const Words english{"Interval", "of",      "steps",  "to",
                             "minute",   "minutes", "second", "seconds"};
  static const Words german{"Abschnitt", "von",     "Schritte", "bis",
                            "Minute",    "Minuten", "Sekunde",  "Sekunden"};
  static const Words french{"Intervalle", "sur",     "pas",     "à",
                            "minute",     "minutes", "seconde", "secondes"};
  static const Words spanish{"Intervalo", "de",      "pasos",   "a",
                             "minuto",    "minutos", "segundo", "segundos"};
  // Only the first two letters count, so "de-AT" gets German. The match is case-sensitive, and an
  // empty or unlisted language falls through to English.
  const std::string base = language.substr(0, 2);
  if (base == "de") return german;
  if (base == "fr") return french;
  if (base == "es") return spanish;
  return english;
}

// A part that is zero is left out: 120 gives "2 minutes", 61 gives "1 minute 1 second".
std::string duration(const Words& words, int seconds) {
  const int minutes = seconds / 60;
  const int rest = seconds % 60;
  std::string text;
  if (minutes > 0)
    text = std::to_string(minutes) + " " + (minutes == 1 ? words.minute : words.minutes);
  if (rest > 0) {
    if (!text.empty()) text += " ";
    text += std::to_string(rest) + " " + (rest == 1 ? words.second : words.seconds);
  }
  return text;
}

// espeak-ng's mono 16-bit speech as the render's stereo float.
CueAudio toRenderRate(const std::vector<short>& speechSamples, int rate) {
  CueAudio cue;
  SwrContext* raw = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kRenderRate, &mono, AV_SAMPLE_FMT_S16,
                          rate, 0, nullptr) < 0 ||
      swr_init(raw) < 0) {
    // swr_free accepts a null context, so this covers a failed allocation as well as a failed
    // init.
    swr_free(&raw);
    return cue;
  }
  const std::unique_ptr<SwrContext, void (*)(SwrContext*)> resampler(
      raw, [](SwrContext* context) { swr_free(&context); });
  // An upper bound from swresample with 256 frames to spare. Counts here are frames; the buffer
  // holds two floats for each, left and right interleaved.
  const int capacity = swr_get_out_samples(raw, static_cast<int>(speechSamples.size())) + 256;
  cue.samples.resize(static_cast<std::size_t>(capacity) * 2);
  auto* out = reinterpret_cast<std::uint8_t*>(cue.samples.data());
  const auto* in = reinterpret_cast<const std::uint8_t*>(speechSamples.data());
  const int made = swr_convert(raw, &out, capacity, &in, static_cast<int>(speechSamples.size()));
  int total = made > 0 ? made : 0;
  std::uint8_t* rest = out + static_cast<std::size_t>(total) * 2 * sizeof(float);
  // Without input, swr_convert hands out what the resampler still holds back; without this call
  // the end of the speech would be missing. rest points just past the frames already made.
  const int flushed = swr_convert(raw, &rest, capacity - total, nullptr, 0);
  if (flushed > 0) total += flushed;
  cue.samples.resize(static_cast<std::size_t>(total) * 2);
  return cue;
}

}  // namespace

std::string cueText(const std::string& language, int number, int count, double cadenceFrom,
                    double cadenceTo, int seconds) {
  const Words& words = wordsFor(language);
  std::string cadence = workout::formatTempo(cadenceFrom);
  // A steady segment names its cadence once, a ramp both of its ends.
  if (cadenceFrom != cadenceTo)
    cadence += std::string(" ") + words.to + " " + workout::formatTempo(cadenceTo);
  return std::string(words.interval) + " " + std::to_string(number) + " " + words.of + " " +
         std::to_string(count) + ": " + cadence + " " + words.steps + ", " +
         duration(words, seconds);
}

std::string cueUnavailableReason() {
  const std::lock_guard lock(speechMutex);
  return speech().reason;
}

std::optional<CueAudio> speakCue(const std::string& text, const std::string& language,
                                 std::string& reason) {
  const std::lock_guard lock(speechMutex);
  const Speech& engine = speech();
  if (engine.rate == 0) {
    reason = engine.reason;
    return std::nullopt;
  }
  const std::string base = language.substr(0, 2);
  if (espeak_SetVoiceByName(base.empty() ? "en" : base.c_str()) != EE_OK &&
      espeak_SetVoiceByName("en") != EE_OK) {
    reason = "espeak-ng has no voice for \"" + language + "\" nor for English";
    return std::nullopt;
  }
  espeak_SetSynthCallback(collect);
  std::vector<short> samples;
  // The size counts the terminating zero. espeak_Synchronize returns when all speech is done, so
  // samples is complete before it is read below.
  if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                   &samples) != EE_OK ||
      espeak_Synchronize() != EE_OK) {
    reason = "espeak-ng could not speak \"" + text + "\"";
    return std::nullopt;
  }
  CueAudio cue = toRenderRate(samples, engine.rate);
  if (cue.samples.empty()) {
    reason = "the spoken cue could not be resampled";
    return std::nullopt;
  }
  return cue;
}

}  // namespace pulsewright::render
