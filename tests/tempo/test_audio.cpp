/*
 * Synthesises mono test signals with known tempo or pitch content and serialises them as WAV
 * bytes. The rhythmic generators pre-render short decaying sounds, work out the sample where each
 * beat falls and add the sounds there, so overlaps sum in floating point. Noise comes from
 * generators with fixed seeds created inside each call, so a call with the same arguments repeats
 * its signal. Levels are not limited until a sample is encoded, where values outside -1 to 1 are
 * clamped. The WAV writer builds the format and data chunks first, because each chunk's size
 * precedes its content.
 */
#include "tests/tempo/test_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "tests/support/temp_dir.h"

namespace pulsewright::test {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Adds `sound` to `signal` starting at sample `at` (clipped at the end).
void mixAt(Signal& signal, const Signal& sound, std::size_t at) {
  // The bound is tested per sample, so a start at or past the end adds nothing and a sound near
  // the end loses its tail.
  for (std::size_t i = 0; i < sound.size() && at + i < signal.size(); ++i)
    signal[at + i] += sound[i];
}

Signal decayingTone(double hz, double seconds, double decaySeconds, int rate, float level) {
  Signal s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    s[i] = level * static_cast<float>(std::sin(kTwoPi * hz * t) * std::exp(-t / decaySeconds));
  }
  return s;
}

// The caller's generator is advanced by one draw per sample, so successive bursts differ. Adding,
// removing or reordering bursts changes the noise in all later ones.
Signal noiseBurst(double seconds, double decaySeconds, int rate, float level, bool bright,
                  std::mt19937& random) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  Signal s(static_cast<std::size_t>(seconds * rate));
  float previous = 0.0f;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const float white = uniform(random);
    // The difference of two draws spans -2 to 2, so a bright burst can peak at twice `level`.
    const float sample = bright ? white - previous : white;  // first difference: a crude high-pass
    previous = white;
    const double t = static_cast<double>(i) / rate;
    s[i] = level * sample * static_cast<float>(std::exp(-t / decaySeconds));
  }
  return s;
}

// Each position is computed from the beat number rather than by adding a rounded interval, so
// rounding errors do not build up. At 128 bpm and 44100 Hz a beat lasts 20671.875 samples: beat 1
// lands on 20672 and beat 8 on exactly 165375, where eight rounded steps would give 165376.
std::size_t beatSample(double beat, double bpm, int rate) {
  return static_cast<std::size_t>(std::llround(beat * 60.0 / bpm * rate));
}

// Low byte first, as RIFF requires, whatever the host's byte order: 0xFFFE becomes FE FF.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

int bytesPerSample(SampleFormat format) {
  switch (format) {
    case SampleFormat::pcm8: return 1;
    case SampleFormat::pcm16: return 2;
    case SampleFormat::pcm24: return 3;
    case SampleFormat::pcm32:  // NOLINT(bugprone-branch-clone): two formats of four bytes
      return 4;
    case SampleFormat::float32: return 4;
  }
  // Reached only by a value outside the listed formats.
  return 2;
}

void putSample(std::string& out, float value, SampleFormat format) {
  // Clamping before scaling keeps the integer conversions below in range. Scaling is symmetric, so
  // -1.0 in 16 bits becomes -32767 and -32768 is never produced.
  const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
  switch (format) {
    case SampleFormat::pcm8:
      // 8-bit WAV samples are unsigned with silence at 128, so -1, 0 and 1 become 1, 128 and 255.
      out.push_back(static_cast<char>(static_cast<std::uint8_t>(std::lround(v * 127.0) + 128)));
      break;
    case SampleFormat::pcm16:
      put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
      break;
    case SampleFormat::pcm24: {
      // The low three bytes of the two's complement value are kept: -0.5 rounds to -4194304,
      // written as 00 00 C0.
      const auto s = static_cast<std::int32_t>(std::lround(v * 8388607.0));
      for (int i = 0; i < 3; ++i)
        out.push_back(static_cast<char>((static_cast<std::uint32_t>(s) >> (8 * i)) & 0xFF));
      break;
    }
    case SampleFormat::pcm32:
      // The scaling must stay in double: a float cannot hold 2147483647 and would round it up to a
      // value that overflows int32.
      put32(out,
            static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(v * 2147483647.0))));
      break;
    case SampleFormat::float32: {
      float f = static_cast<float>(v);
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      put32(out, bits);
      break;
    }
  }
}

}  // namespace

Signal clickTrack(double bpm, double seconds, int rate) {
  Signal signal(static_cast<std::size_t>(seconds * rate), 0.0f);
  const Signal click = decayingTone(1500.0, 0.02, 0.004, rate, 0.8f);
  for (double beat = 0.0;; beat += 1.0) {
    const std::size_t at = beatSample(beat, bpm, rate);
    // Also ends the loop at beat 0 when the signal is empty.
    if (at >= signal.size()) break;
    mixAt(signal, click, at);
  }
  return signal;
}

Signal drumPattern(double bpm, double seconds, int rate) {
  std::mt19937 random(12345);
  Signal signal(static_cast<std::size_t>(seconds * rate), 0.0f);
  const Signal kick = decayingTone(55.0, 0.25, 0.06, rate, 0.7f);
  const Signal tom = decayingTone(190.0, 0.1, 0.03, rate, 0.1f);
  for (double beat = 0.0;; beat += 1.0) {
    const std::size_t at = beatSample(beat, bpm, rate);
    if (at >= signal.size()) break;
    mixAt(signal, kick, at);
    mixAt(signal, noiseBurst(0.04, 0.01, rate, 0.2f, true, random), at);  // closed hi-hat
    // Beats count from 0, so the odd ones are the second and fourth of a bar.
    if (static_cast<long>(beat) % 2 == 1) {  // a light snare on 2 and 4
      mixAt(signal, noiseBurst(0.12, 0.03, rate, 0.08f, false, random), at);
      mixAt(signal, tom, at);
    }
  }
  return signal;
}

Signal drumPatternChanging(double startBpm, double endBpm, double seconds, int rate, bool glide) {
  std::mt19937 random(2468);
  Signal signal(static_cast<std::size_t>(seconds * rate), 0.0f);
  const Signal kick = decayingTone(55.0, 0.25, 0.06, rate, 0.7f);
  const Signal tom = decayingTone(190.0, 0.1, 0.03, rate, 0.1f);
  // The beat phase advances at the tempo of the moment; a beat falls on every whole phase.
  double phase = 0.0;
  long beat = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // A glide is linear in time, so the beat count follows the mean tempo: 100 to 140 bpm over 30
    // seconds gives about 60 beats. Without a glide the tempo switches halfway, and a beat in
    // progress finishes at the new tempo because the phase carries on.
    const double bpm = glide ? startBpm + (endBpm - startBpm) * t / seconds
                             : (t < 0.5 * seconds ? startBpm : endBpm);
    // Tested before the phase advances, so beat 0 falls on sample 0. Later beats start on the
    // first sample whose phase has reached their number.
    if (phase >= static_cast<double>(beat)) {
      mixAt(signal, kick, i);
      mixAt(signal, noiseBurst(0.04, 0.01, rate, 0.2f, true, random), i);
      if (beat % 2 == 1) {
        mixAt(signal, noiseBurst(0.12, 0.03, rate, 0.08f, false, random), i);
        mixAt(signal, tom, i);
      }
      ++beat;
    }
    phase += bpm / 60.0 / rate;
  }
  return signal;
}

Signal eighthNoteGroove(double bpm, double seconds, int rate, float kickLevel) {
  std::mt19937 random(4242);
  Signal signal(static_cast<std::size_t>(seconds * rate), 0.0f);
  const Signal kick = decayingTone(55.0, 0.12, 0.04, rate, kickLevel);
  for (double eighth = 0.0;; eighth += 1.0) {
    // Steps are half beats: at 120 bpm and 44100 Hz hi-hats fall every 11025 samples and kicks, on
    // even steps, every 22050.
    const std::size_t at = beatSample(0.5 * eighth, bpm, rate);
    if (at >= signal.size()) break;
    mixAt(signal, noiseBurst(0.04, 0.01, rate, 0.3f, true, random), at);  // closed hi-hat
    if (static_cast<long>(eighth) % 2 == 0) mixAt(signal, kick, at);
  }
  return signal;
}

Signal bassLine(double changesPerMinute, double seconds, int rate, float level) {
  // A2, D3, G2, C3, E2, F2: every neighbour a different pitch class.
  static constexpr double kNotes[] = {110.0, 146.83, 98.0, 130.81, 82.41, 87.31};
  Signal signal(static_cast<std::size_t>(seconds * rate), 0.0f);
  const double noteSeconds = 60.0 / changesPerMinute;
  const double fade = 0.03;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const auto note = static_cast<std::size_t>(t / noteSeconds);
    const double hz = kNotes[note % std::size(kNotes)];
    const double into = t - static_cast<double>(note) * noteSeconds;
    // Ramps up over the first 0.03 seconds of a note and down over the last. The sine phase runs
    // on global time and jumps when the pitch changes, so the near-zero level at note boundaries
    // hides the click. With 0.5-second notes, t = 1.015 is 0.015 into note 2, giving 0.5. Notes
    // shorter than 0.06 seconds never reach full level.
    const double envelope = std::min({1.0, into / fade, (noteSeconds - into) / fade});
    // The added octave lets the sum peak at about 1.3 times `level`.
    const double wave = std::sin(kTwoPi * hz * t) + 0.5 * std::sin(kTwoPi * 2.0 * hz * t);
    // Rounding can put `into` slightly outside the note, so a negative envelope is cut to zero.
    signal[i] = static_cast<float>(level * std::max(0.0, envelope) * wave);
  }
  return signal;
}

// The shorter input counts as silence past its end, and the sum is not scaled down.
Signal mix(const Signal& a, const Signal& b) {
  Signal sum(std::max(a.size(), b.size()), 0.0f);
  for (std::size_t i = 0; i < a.size(); ++i) sum[i] += a[i];
  for (std::size_t i = 0; i < b.size(); ++i) sum[i] += b[i];
  return sum;
}

Signal whiteNoise(double seconds, int rate, float level) {
  std::mt19937 random(777);
  std::uniform_real_distribution<float> uniform(-level, level);
  Signal signal(static_cast<std::size_t>(seconds * rate));
  for (float& s : signal) s = uniform(random);
  return signal;
}

Signal steadyTone(const std::vector<double>& frequencies, double seconds, int rate, float level) {
  Signal signal(static_cast<std::size_t>(seconds * rate), 0.0f);
  // Sharing the level keeps the sum within `level` however the tones align: 0.6 over three tones
  // is 0.2 each. The minimum of 1 avoids dividing by zero, and an empty list yields silence.
  const double each = level / static_cast<double>(std::max<std::size_t>(1, frequencies.size()));
  for (std::size_t i = 0; i < signal.size(); ++i) {
    double sum = 0.0;
    for (double hz : frequencies)
      sum += std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    signal[i] = static_cast<float>(each * sum);
  }
  return signal;
}

Signal silence(double seconds, int rate) {
  return Signal(static_cast<std::size_t>(seconds * rate), 0.0f);
}

std::string wavBytes(const Signal& signal, const WavOptions& options) {
  const int bytes = bytesPerSample(options.format);
  // WAV format tags: 3 is IEEE float, 1 is integer PCM. With the extensible header this tag moves
  // into the sub-format field.
  const std::uint16_t tag = options.format == SampleFormat::float32 ? 3 : 1;
  std::string fmt;
  put16(fmt, options.extensibleHeader ? 0xFFFE : tag);
  put16(fmt, static_cast<std::uint16_t>(options.channels));
  put32(fmt, static_cast<std::uint32_t>(options.sampleRate));
  // Bytes per second, then bytes per frame: 16-bit stereo at 44100 Hz gives 176400 and 4.
  put32(fmt, static_cast<std::uint32_t>(options.sampleRate * options.channels * bytes));
  put16(fmt, static_cast<std::uint16_t>(options.channels * bytes));
  put16(fmt, static_cast<std::uint16_t>(8 * bytes));
  if (options.extensibleHeader) {
    // Counts the extension bytes that follow: 2 + 4 + 2 + 14. The chunk grows from 16 to 40 bytes.
    put16(fmt, 22);
    put16(fmt, static_cast<std::uint16_t>(8 * bytes));
    put32(fmt, 0);    // channel mask
    put16(fmt, tag);  // sub-format GUID: the tag, then the fixed tail
    // The explicit length is needed because the literal contains zero bytes, which would otherwise
    // end it early.
    fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string data;
  data.reserve(signal.size() * static_cast<std::size_t>(bytes * options.channels));
  for (float s : signal) {
    // The signal holds one value per frame, repeated for each channel, so all channels are
    // identical and interleaved.
    for (int c = 0; c < options.channels; ++c) putSample(data, s, options.format);
  }

  std::string body = "WAVE";
  body += "fmt ";
  put32(body, static_cast<std::uint32_t>(fmt.size()));
  body += fmt;
  if (options.extraChunks) {
    std::string info = "INFOISFT";  // LIST/INFO with one odd-sized field and its pad byte
    // The field size leaves out its pad byte, while the enclosing LIST size of 18 includes it.
    put32(info, 5);
    info.append("test\0\0", 6);
    body += "LIST";
    put32(body, static_cast<std::uint32_t>(info.size()));
    body += info;
    body += "junk";
    put32(body, 3);  // odd size: one pad byte follows
    body += std::string("abc\0", 4);
  }
  body += "data";
  put32(body, static_cast<std::uint32_t>(data.size()));
  body += data;
  // Added after the size was written, so the data size excludes the pad but the RIFF size counts
  // it. This happens with an odd frame count in 8-bit or 24-bit mono, for example.
  if (data.size() % 2 == 1) body.push_back('\0');
  std::string out = "RIFF";
  // Counts everything after these first 8 bytes, so `body` must be complete here. A plain header
  // without extra chunks gives 36 plus the data.
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

void writeWav(const std::filesystem::path& file, const Signal& signal, const WavOptions& options) {
  writeFile(file, wavBytes(signal, options));
}

}  // namespace pulsewright::test
