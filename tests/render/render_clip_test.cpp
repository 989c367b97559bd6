// A short generated clip rendered with everything a workout uses (the stretch to a cadence, a
// spoken cue over the lowered music), read from and written to folders whose names lie outside
// any ANSI code page, and checked by decoding the result with FFmpeg's libraries: its length and
// tempo scaled by the stretch, the voice there at the segment's start. Runs on every system the
// program is built for; the cue texts are checked here too.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/utf8_path.h"
#include "render/spoken_cues.h"
#include "render/workout_render.h"
#include "tempo/tempo_estimator.h"
#include "tests/support/temp_dir.h"
#include "workout/workout_plan.h"

namespace pulsewright::render {
namespace {

// A WAV clip of known tempo and length is synthesized, rendered through renderWorkout, and decoded
// again with FFmpeg to mono samples that can be measured. Length and estimated tempo show the
// stretch, and subtracting a render without the cue from one with it shows where the voice lies.
// The fixture writes the clip anew for each test into a temporary folder, and each render goes to
// a named subfolder of it. The last test needs no audio and checks only the wording of cues.
constexpr int kClipRate = 44100;
constexpr int kProbeRate = 22050;
constexpr double kClipBpm = 150;
constexpr double kClipSeconds = 12;
constexpr double kCadence = 156;  // a 4 % stretch, inside the default limit

// u8string gives UTF-8 on each system, whereas string() on Windows would go through the code page
// and could lose these names.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// Shifting takes the lowest byte first whatever the machine's own byte order: 44100, or 0xAC44, in
// four bytes becomes 44 AC 00 00.
void putLittleEndian(std::string& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A kick on each beat, a noise hat on each eighth and a tone over them, as 16-bit stereo WAV.
void writeClip(const std::filesystem::path& path) {
  const auto frames = static_cast<std::uint32_t>(kClipSeconds * kClipRate);
  const double beat = 60.0 / kClipBpm;
  std::string bytes = "RIFF";
  // The RIFF size counts what follows this field: 36 bytes of headers and 4 bytes a frame, so 12 s
  // at 44100 Hz give 529200 frames and 2116836 here.
  putLittleEndian(bytes, 36 + frames * 4, 4);
  bytes += "WAVEfmt ";
  putLittleEndian(bytes, 16, 4);
  putLittleEndian(bytes, 1, 2);  // PCM
  // Channels, rate, bytes per second (44100 * 4 = 176400), bytes per frame and bits per sample
  // must agree with the two 16-bit samples written for each frame below.
  putLittleEndian(bytes, 2, 2);
  putLittleEndian(bytes, kClipRate, 4);
  putLittleEndian(bytes, kClipRate * 4, 4);
  putLittleEndian(bytes, 4, 2);
  putLittleEndian(bytes, 16, 2);
  bytes += "data";
  putLittleEndian(bytes, frames * 4, 4);
  // The fixed seed gives the same noise in each run, so the measured tempo and levels do not
  // depend on chance.
  std::uint32_t noise = 12345;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kClipRate;
    noise = noise * 1664525u + 1013904223u;
    // The shift leaves 24 bits; divided by 2^23 they span 0 to just under 2, and taking off 1
    // centres the noise on zero.
    const double white = static_cast<double>(noise >> 8) / (1 << 23) - 1.0;
    // fmod restarts the decays, every 0.4 s for the kick and every 0.2 s for the hat. The three
    // amplitudes add up to at most 0.95, so the scaled sample stays within 30400 and fits 16 bits.
    const double value =
        0.6 * std::sin(2 * std::numbers::pi * 55 * t) * std::exp(-25 * std::fmod(t, beat)) +
        0.25 * white * std::exp(-180 * std::fmod(t, beat / 2)) +
        0.1 * std::sin(2 * std::numbers::pi * 330 * t);
    const auto sample = static_cast<std::int16_t>(std::lround(value * 32000));
    for (int channel = 0; channel < 2; ++channel)
      putLittleEndian(bytes, static_cast<std::uint16_t>(sample), 2);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << utf8(path);
}

// The file decoded to mono float at kProbeRate; empty when FFmpeg cannot read it.
std::vector<float> decodeMono(const std::string& path) {
  std::vector<float> samples;
  AVFormatContext* rawInput = nullptr;
  if (avformat_open_input(&rawInput, path.c_str(), nullptr, nullptr) < 0) return samples;
  // Ownership starts only after a successful open, because avformat_open_input frees the context
  // itself when it fails.
  const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
      rawInput, [](AVFormatContext* context) { avformat_close_input(&context); });
  const AVCodec* codec = nullptr;
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return samples;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0) return samples;
  const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
      avcodec_alloc_context3(codec),
      [](AVCodecContext* context) { avcodec_free_context(&context); });
  if (avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return samples;
  SwrContext* rawResampler = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_FLT, kProbeRate, &decoder->ch_layout,
                          decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0 ||
      swr_init(rawResampler) < 0) {
    // swr_free accepts a null context, so this one call serves both a failed allocation and a
    // failed init.
    swr_free(&rawResampler);
    return samples;
  }
  const std::unique_ptr<SwrContext, void (*)(SwrContext*)> resampler(
      rawResampler, [](SwrContext* context) { swr_free(&context); });
  const std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(
      av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  const std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                           [](AVFrame* f) { av_frame_free(&f); });
  const auto take = [&](const std::uint8_t** planes, int count) {
    // swr_get_out_samples gives an upper bound that includes samples still held in the resampler.
    // Fewer may come out, so only the number actually made is appended.
    const int room = swr_get_out_samples(resampler.get(), count) + 32;
    std::vector<float> out(static_cast<std::size_t>(room));
    auto* target = reinterpret_cast<std::uint8_t*>(out.data());
    const int made = swr_convert(resampler.get(), &target, room, planes, count);
    if (made > 0) samples.insert(samples.end(), out.begin(), out.begin() + made);
  };
  bool ended = false;
  while (!ended) {
    if (av_read_frame(input.get(), packet.get()) < 0) {
      // A null packet tells the decoder that the input has ended; the inner loop then draws out
      // the frames it still holds before the outer loop stops.
      avcodec_send_packet(decoder.get(), nullptr);
      ended = true;
    } else {
      // Packets of other streams are skipped, but they too must be released before the next read.
      if (packet->stream_index == stream) avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
    }
    // One packet can yield no frame or several, so frames are taken until the decoder has none
    // ready.
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      take(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame.get());
    }
  }
  // Without input the resampler gives up its delayed last samples; left out, the decoded length
  // would fall short.
  take(nullptr, 0);
  return samples;
}

// The bounds are in seconds. The end is cut to the samples there are, and a range that begins past
// them gives 0 instead of dividing by zero.
double rms(const std::vector<float>& samples, double from, double to) {
  const auto first = static_cast<std::size_t>(from * kProbeRate);
  const auto last = std::min(samples.size(), static_cast<std::size_t>(to * kProbeRate));
  double sum = 0;
  for (std::size_t i = first; i < last; ++i) sum += samples[i] * samples[i];
  return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

class RenderClipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path sources = dir_.path() / platform::utf8Path("Läufe – 日本の曲 🎵");
    std::filesystem::create_directories(sources);
    clip_ = sources / platform::utf8Path("Zoë 日本 ♫.wav");
    writeClip(clip_);
  }

  // The one track is declared at 150 BPM for a segment at 156, a stretch of 1.04. The two calls in
  // a test differ only in folder and cue setting where their results are to be compared.
  RenderReport render(const std::string& outFolder, bool cues) {
    const std::filesystem::path out = dir_.path() / platform::utf8Path(outFolder);
    std::filesystem::create_directories(out);
    RenderRequest request;
    request.destination = utf8(out);
    request.name = "Lauf 日本";
    request.plan = workout::parsePlan("0:30 at 156");
    request.tracks = {{1, utf8(clip_), "Zoë", "Eins", kClipBpm, 0}};
    request.settings.cues = cues;
    return renderWorkout(request, cancel_, {});
  }

  test::TempDir dir_;
  std::filesystem::path clip_;
  std::atomic<bool> cancel_{false};
};

TEST_F(RenderClipTest, StretchesAUnicodeNamedClipToTheCadenceUnderAUnicodeNameWithItsCue) {
  // The rest needs a voice on this system; where there is none, the test stops here and shows the
  // reason.
  ASSERT_EQ(cueUnavailableReason(), "");
  const RenderReport cued = render("Ausgabe – 日本 🏃", true);
  ASSERT_TRUE(cued.errors.empty()) << cued.errors.front();
  EXPECT_EQ(cued.stretcher, "rubberband");
  EXPECT_TRUE(cued.cuesSpoken);
  ASSERT_EQ(cued.files.size(), 1u);
  const std::filesystem::path file = platform::utf8Path(cued.files[0]);
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << cued.files[0];
  EXPECT_NE(cued.files[0].find("日本 🏃"), std::string::npos) << cued.files[0];
  // Partial files must be gone or renamed once the render has returned.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    EXPECT_EQ(utf8(entry.path().filename()).find(".pulsewright-partial-"), std::string::npos)
        << utf8(entry.path());
  }

  const std::vector<float> voiced = decodeMono(cued.files[0]);
  const double seconds = static_cast<double>(voiced.size()) / kProbeRate;
  // 12 * 150 / 156 is 11.54 s; an unstretched clip would last 12 s, well outside the tolerance of
  // 0.1 s.
  EXPECT_NEAR(seconds, kClipSeconds * kClipBpm / kCadence, 0.1);
  tempo::TempoEstimator estimator;
  // One per cent allows 154.44 to 157.56, so the clip's original 150 would fail.
  EXPECT_NEAR(estimator.estimate(voiced, kProbeRate, {}).bpm, kCadence, kCadence * 0.01);

  // The same render without the cue: the difference is the voice, at the start only.
  const RenderReport plain = render("Ohne – 日本", false);
  ASSERT_EQ(plain.files.size(), 1u);
  const std::vector<float> music = decodeMono(plain.files[0]);
  // The subtraction works sample by sample, so both renders must be equally long; the loop also
  // indexes both by one size.
  ASSERT_EQ(music.size(), voiced.size());
  std::vector<float> difference(music.size());
  for (std::size_t i = 0; i < music.size(); ++i) difference[i] = voiced[i] - music[i];
  // Early on the difference holds the voice and the lowering of the music. From 8 to 11 s, still
  // inside the 11.54 s, both renders should carry the same music, so almost nothing may remain.
  EXPECT_GT(rms(difference, 0.3, 1.5), 0.05);
  EXPECT_LT(rms(difference, 8.0, 11.0), 0.01);
}

// A second render finds its own folder by its playlist file (Unicode names in it) and replaces
// its own files there; the first one's files are not taken for someone else's.
TEST_F(RenderClipTest, RenderedAgainUnderAUnicodeNameItReplacesItsOwnFiles) {
  const RenderReport first = render("Ausgabe – 日本", false);
  ASSERT_TRUE(first.succeeded()) << (first.errors.empty() ? "" : first.errors.front());
  ASSERT_EQ(first.files.size(), 1u);
  // The playlist names the track relative to its folder, so it plays wherever the folder goes.
  std::string text;
  {
    std::ifstream playlist(platform::utf8Path(first.playlistFile), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(playlist), std::istreambuf_iterator<char>());
  }  // closed: Windows replaces no file that is open
  // The line breaks on both sides make the name match a whole line, so a folder in front of it
  // would fail the test.
  EXPECT_NE(text.find("\n001_Zoë 日本 ♫.mp3\n"), std::string::npos) << text;
  const auto before = std::filesystem::file_size(platform::utf8Path(first.files[0]));
  const RenderReport again = render("Ausgabe – 日本", false);
  ASSERT_TRUE(again.succeeded()) << (again.errors.empty() ? "" : again.errors.front());
  // The same folder and file list show that the second render did not move aside to a new name.
  EXPECT_EQ(again.folder, first.folder);
  EXPECT_EQ(again.files, first.files);
  EXPECT_EQ(std::filesystem::file_size(platform::utf8Path(again.files[0])), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(platform::utf8Path(again.folder)))
    names.push_back(utf8(entry.path().filename()));
  EXPECT_EQ(names.size(), 2u) << "the track and the playlist file only";
}

TEST(CueText, FollowsThePagesLanguage) {
  // Equal bounds are spoken as one number and different ones as a range. 120 s drops the seconds,
  // 90 s gives both parts, 61 s takes both singulars, and the unknown language "xx" falls back to
  // English.
  EXPECT_EQ(cueText("en", 3, 6, 178, 178, 120), "Interval 3 of 6: 178 steps, 2 minutes");
  EXPECT_EQ(cueText("de", 1, 2, 150, 160, 90),
            "Abschnitt 1 von 2: 150 bis 160 Schritte, 1 Minute 30 Sekunden");
  EXPECT_EQ(cueText("xx", 1, 1, 172.5, 172.5, 61),
            "Interval 1 of 1: 172.5 steps, 1 minute 1 second");
}

}  // namespace
}  // namespace pulsewright::render
