// Renders short workouts from generated tracks and checks what a runner would hear: the tempo of
// each rendered track (by the program's own detector), the lengths of cut segments, their fades,
// the spoken cue over the lowered music, the tags and chapters (by ffprobe), and that a cancel or
// a refusal leaves no partial file under a final name.

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/spoken_cues.h"
#include "render/workout_render.h"
#include "tempo/tempo_estimator.h"
#include "tests/support/processes.h"
#include "tests/support/sized_file_system.h"
#include "tests/support/temp_dir.h"
#include "workout/workout_plan.h"

namespace pulsewright::render {
namespace {

constexpr int kProbeRate = 22050;

std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  if (!pipe) return text;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) text.append(buffer, got);
  return text;
}

// The file decoded to mono float at kProbeRate, by the ffmpeg program (not the code under test).
std::vector<float> decodeMono(const std::string& path) {
  const std::string raw = commandOutput("ffmpeg -v error -i '" + path + "' -ac 1 -ar " +
                                        std::to_string(kProbeRate) + " -f f32le -");
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

double measuredTempo(const std::vector<float>& samples) {
  tempo::TempoEstimator estimator;
  return estimator.estimate(samples, kProbeRate, {}).bpm;
}

double rms(const std::vector<float>& samples, double from, double to) {
  const auto first = static_cast<std::size_t>(std::max(0.0, from) * kProbeRate);
  const auto last = std::min(samples.size(), static_cast<std::size_t>(to * kProbeRate));
  double sum = 0;
  for (std::size_t i = first; i < last; ++i) sum += samples[i] * samples[i];
  return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

double seconds(const std::vector<float>& samples) {
  return static_cast<double>(samples.size()) / kProbeRate;
}

std::map<std::string, std::string> formatTags(const std::string& path) {
  std::map<std::string, std::string> tags;
  const std::string text = commandOutput(
      "ffprobe -v error -show_entries format_tags -of "
      "default=noprint_wrappers=1 '" +
      path + "'");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (const std::size_t eq = line.find('='); eq != std::string::npos) {
      std::string key = line.substr(0, eq);
      if (key.rfind("TAG:", 0) == 0) key = key.substr(4);
      std::transform(key.begin(), key.end(), key.begin(), ::tolower);
      tags[key] = line.substr(eq + 1);
    }
    start = end + 1;
  }
  return tags;
}

// A drum pattern with a tone over it: a kick on each beat, a hat on each eighth.
void makeTrack(const std::string& path, double bpm, double length) {
  const double beat = 60.0 / bpm;
  char expression[512];
  std::snprintf(
      expression, sizeof expression,
      "0.6*sin(2*PI*55*t)*exp(-25*mod(t\\,%.6f))+0.25*(random(0)*2-1)*exp(-180*mod(t\\,%.6f))"
      "+0.1*sin(2*PI*330*t)",
      beat, beat / 2);
  const std::string command = std::string("ffmpeg -v error -y -f lavfi -i \"aevalsrc=") +
                              expression + ":s=44100:d=" + std::to_string(length) +
                              "\" -ac 2 -c:a libmp3lame -b:a 128k";
  ASSERT_EQ(test::runCachedGenerator(command, path), 0) << command << " " << path;
}

class WorkoutRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sources_ = std::make_unique<test::TempDir>();
    makeTrack(source("a.mp3"), 155, 30);  // segment 1, stretched to 160 and cut at 20 s
    makeTrack(source("b.mp3"), 74, 12);   // segment 2, half time, low on the ramp
    makeTrack(source("c.mp3"), 163, 14);  // segment 2, high on the ramp
    makeTrack(source("d.mp3"), 140, 12);  // segment 3, 15 % off: over the limit
  }
  static void TearDownTestSuite() { sources_.reset(); }
  static std::string source(const std::string& name) { return (*sources_ / name).string(); }

  RenderRequest threeSegments() const {
    RenderRequest request;
    request.destination = out_.str();
    request.name = "Test run";
    request.plan = workout::parsePlan("0:20 at 160 cut, 0:25 at 150-170, 0:12 at 165");
    request.tracks = {{1, source("a.mp3"), "Ann", "Alpha", 155, 0},
                      {2, source("b.mp3"), "Bob", "Beta", 74, 1},
                      {3, source("c.mp3"), "Cat", "Gamma", 163, 1},
                      {4, source("d.mp3"), "Dan", "Delta", 140, 2}};
    return request;
  }

  static std::unique_ptr<test::TempDir> sources_;
  test::TempDir out_;
  std::atomic<bool> cancel_{false};
};
std::unique_ptr<test::TempDir> WorkoutRenderTest::sources_;

TEST_F(WorkoutRenderTest, PlansStretchesToTheCadenceAtEachTracksPlaceAndCutsAtTheSegmentsEnd) {
  const RenderPlan plan = prepareRender(threeSegments());
  ASSERT_EQ(plan.pieces.size(), 4u);
  const PlannedPiece& a = plan.pieces[0];
  EXPECT_NEAR(a.tempoFactor, 160.0 / 155.0, 1e-9);
  EXPECT_TRUE(a.cut);
  EXPECT_NEAR(a.seconds, 20.0, 1e-9);
  // The ramp: b plays first (its middle a fifth of the way), c second.
  const PlannedPiece& b = plan.pieces[1];
  const double bMiddle = 6.0 / 26.0;
  EXPECT_EQ(b.multiple, 2.0);
  // The generated files run a few milliseconds longer than asked (the encoder's padding).
  EXPECT_NEAR(b.tempoFactor * 74 * 2, 150 + 20 * bMiddle, 0.05);
  const PlannedPiece& c = plan.pieces[2];
  EXPECT_NEAR(c.tempoFactor * 163, 150 + 20 * (12.0 + 7.0) / 26.0, 0.05);
  EXPECT_FALSE(b.cut);
  EXPECT_FALSE(c.cut);
  const PlannedPiece& d = plan.pieces[3];
  EXPECT_TRUE(d.overLimit);
  EXPECT_EQ(d.tempoFactor, 1.0);
  ASSERT_EQ(plan.problems.size(), 1u);
  EXPECT_NE(plan.problems[0].find("d.mp3"), std::string::npos) << plan.problems[0];
  EXPECT_EQ(plan.pieces[0].outputName, "001_a.mp3");
  EXPECT_EQ(plan.pieces[3].outputName, "004_d.mp3");
  EXPECT_EQ(plan.cueTexts[1], "Interval 2 of 3: 150 to 170 steps, 25 seconds");
}

TEST_F(WorkoutRenderTest, ALargerLimitStretchesWhatTheDefaultPlaysAsIs) {
  RenderRequest request = threeSegments();
  request.settings.stretchLimit = 0.2;
  const RenderPlan plan = prepareRender(request);
  EXPECT_FALSE(plan.pieces[3].overLimit);
  EXPECT_NEAR(plan.pieces[3].tempoFactor, 165.0 / 140.0, 1e-9);
  request.settings.stretch = false;
  for (const PlannedPiece& piece : prepareRender(request).pieces) EXPECT_EQ(piece.tempoFactor, 1.0);
}

TEST_F(WorkoutRenderTest, RendersEachTrackAtItsCadenceWithCutFadeCueTagsAndPlaylist) {
  RenderRequest request = threeSegments();
  request.settings.cues = true;
  std::vector<RenderStatus> statuses;
  const RenderReport report =
      renderWorkout(request, cancel_, [&](const RenderStatus& s) { statuses.push_back(s); });
  ASSERT_TRUE(report.errors.empty()) << report.errors.front();
  EXPECT_EQ(report.rendered, 4);
  EXPECT_EQ(report.overLimit, 1);
  EXPECT_TRUE(report.cuesSpoken);
  EXPECT_EQ(report.stretcher, "rubberband");
  ASSERT_EQ(report.files.size(), 4u);

  const std::vector<double> targets{160, 150 + 20 * 6.0 / 26.0, 150 + 20 * 19.0 / 26.0, 140};
  for (std::size_t i = 0; i < report.files.size(); ++i) {
    SCOPED_TRACE(report.files[i]);
    const std::vector<float> samples = decodeMono(report.files[i]);
    const double tempo = measuredTempo(samples);
    // The half-time track's beat is half the cadence; its eighths may be heard as the beat.
    const double target =
        i == 1 && std::fabs(tempo - targets[i]) > targets[i] * 0.1 ? targets[i] / 2 : targets[i];
    EXPECT_NEAR(tempo, target, target * 0.01);
    const std::map<std::string, std::string> tags = formatTags(report.files[i]);
    EXPECT_EQ(tags.at("tbpm"), std::to_string(std::lround(targets[i])));
    EXPECT_EQ(tags.at("album"), "Test run");
    EXPECT_EQ(tags.at("track"), std::to_string(i + 1) + "/4");
  }
  EXPECT_EQ(formatTags(report.files[0]).at("title"), "Alpha");
  EXPECT_EQ(formatTags(report.files[0]).at("artist"), "Ann");

  const std::vector<float> cut = decodeMono(report.files[0]);
  EXPECT_NEAR(seconds(cut), 20.0, 0.1);
  // Faded: the last half second far below the music before the fade.
  EXPECT_LT(rms(cut, 19.6, 20.0), 0.15 * rms(cut, 14.0, 16.0));
  // An uncut track keeps its whole stretched length.
  EXPECT_NEAR(seconds(decodeMono(report.files[2])), 14.0 * 163 / (150 + 20 * 19.0 / 26.0), 0.1);

  // The playlist file names the renders in play order; the user's files are untouched.
  const std::string m3u8 = test::readFile(report.playlistFile);
  EXPECT_LT(m3u8.find("001_a.mp3"), m3u8.find("002_b.mp3"));
  EXPECT_LT(m3u8.find("003_c.mp3"), m3u8.find("004_d.mp3"));
  for (const std::string& name : test::namesIn(report.folder)) {
    EXPECT_EQ(name.find(".pulsewright-partial-"), std::string::npos) << name;
  }
  // Tracks render at once (one per core): each reports its way to its end, the whole rises.
  std::set<std::size_t> finished;
  for (const RenderStatus& s : statuses) {
    if (s.trackPercent >= 99) finished.insert(s.track);
  }
  EXPECT_EQ(finished, (std::set<std::size_t>{0, 1, 2, 3}));
  ASSERT_FALSE(statuses.empty());
  EXPECT_GE(statuses.back().overallPercent, 99);
  EXPECT_TRUE(std::is_sorted(statuses.begin(), statuses.end(),
                             [](const RenderStatus& x, const RenderStatus& y) {
                               return x.overallPercent < y.overallPercent;
                             }));
}

TEST_F(WorkoutRenderTest, TheCueSpeaksOverLoweredMusicAtEachSegmentsStart) {
  if (!cueUnavailableReason().empty()) GTEST_SKIP() << cueUnavailableReason();
  RenderRequest request = threeSegments();
  request.tracks.resize(1);
  request.settings.singleFile = false;
  const RenderReport plain = renderWorkout(request, cancel_, {});
  ASSERT_EQ(plain.files.size(), 1u);
  const std::vector<float> music = decodeMono(plain.files[0]);
  request.settings.cues = true;
  const RenderReport cued = renderWorkout(request, cancel_, {});
  ASSERT_EQ(cued.files.size(), 1u);
  const std::vector<float> voiced = decodeMono(cued.files[0]);
  ASSERT_EQ(music.size(), voiced.size());
  std::vector<float> difference(music.size());
  for (std::size_t i = 0; i < music.size(); ++i) difference[i] = voiced[i] - music[i];
  // The voice is there at the start and gone well after it (the cue lasts a few seconds).
  EXPECT_GT(rms(difference, 0.3, 1.5), 0.05);
  EXPECT_LT(rms(difference, 12.0, 16.0), 0.01);
}

TEST_F(WorkoutRenderTest, OneContinuousFileHasAChapterPerSegment) {
  RenderRequest request = threeSegments();
  request.settings.singleFile = true;
  const RenderReport report = renderWorkout(request, cancel_, {});
  ASSERT_TRUE(report.errors.empty()) << report.errors.front();
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_TRUE(report.playlistFile.empty());
  const double expected =
      20.0 + 12.0 * 2 * 74 / (150 + 20 * 6.0 / 26.0) + 14.0 * 163 / (150 + 20 * 19.0 / 26.0) + 12.0;
  EXPECT_NEAR(seconds(decodeMono(report.files[0])), expected, 0.2);
  const std::string chapters =
      commandOutput("ffprobe -v error -show_chapters -of csv=p=0 '" + report.files[0] + "'");
  EXPECT_EQ(std::count(chapters.begin(), chapters.end(), '\n'), 3) << chapters;
  EXPECT_NE(chapters.find("Interval 3 of 3"), std::string::npos) << chapters;
}

TEST_F(WorkoutRenderTest, ACrossFadeOverlapsASegmentsTracksInOneContinuousFile) {
  RenderRequest request = threeSegments();
  request.settings.crossfadeSeconds = 2.0;
  // Separate files play one after the other: nothing to overlap.
  for (const PlannedPiece& piece : prepareRender(request).pieces)
    EXPECT_EQ(piece.crossfadeOut, 0.0);
  request.settings.singleFile = true;
  const RenderPlan plan = prepareRender(request);
  // Only the ramp's two tracks meet inside a segment.
  const std::vector<double> overlaps{0.0, 2.0, 0.0, 0.0};
  for (std::size_t i = 0; i < plan.pieces.size(); ++i)
    EXPECT_EQ(plan.pieces[i].crossfadeOut, overlaps[i]) << i;
  const RenderReport report = renderWorkout(request, cancel_, {});
  ASSERT_TRUE(report.succeeded()) << (report.errors.empty() ? "" : report.errors.front());
  const std::vector<float> whole = decodeMono(report.files[0]);
  const double expected = 20.0 + 12.0 * 2 * 74 / (150 + 20 * 6.0 / 26.0) +
                          14.0 * 163 / (150 + 20 * 19.0 / 26.0) + 12.0 - 2.0;
  EXPECT_NEAR(seconds(whole), expected, 0.2);
  // No gap where the tracks meet: the music goes on through the overlap.
  const double join = 20.0 + plan.pieces[1].seconds - 2.0;
  EXPECT_GT(rms(whole, join, join + 2.0), 0.5 * rms(whole, join + 4.0, join + 6.0));
}

TEST_F(WorkoutRenderTest, AacInM4aCarriesTheTempoTag) {
  RenderRequest request = threeSegments();
  request.tracks.resize(1);
  request.settings.encode.format = AudioFormat::m4a;
  request.settings.encode.bitRate = 96000;
  const RenderReport report = renderWorkout(request, cancel_, {});
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(std::filesystem::path(report.files[0]).extension(), ".m4a");
  // ffprobe does not show an MP4 tempo atom; TagLib reads it as players do.
  const TagLib::FileRef file(report.files[0].c_str());
  ASSERT_FALSE(file.isNull());
  EXPECT_EQ(file.file()->properties()["BPM"].toString().to8Bit(true), "160");
  EXPECT_NEAR(measuredTempo(decodeMono(report.files[0])), 160, 1.6);
}

TEST_F(WorkoutRenderTest, ACancelKeepsFinishedFilesAndLeavesNoPartialOne) {
  RenderRequest request = threeSegments();
  request.settings.threads = 1;  // one track after the other, so the first is finished
  const RenderReport report = renderWorkout(request, cancel_, [&](const RenderStatus& s) {
    if (s.track == 1 && s.trackPercent >= 30) cancel_ = true;
  });
  EXPECT_TRUE(report.cancelled);
  EXPECT_FALSE(report.succeeded());
  EXPECT_EQ(report.rendered, 1);
  EXPECT_EQ(test::namesIn(report.folder), (std::vector<std::string>{"001_a.mp3", "Test run.m3u8"}));
}

TEST_F(WorkoutRenderTest, RefusesADestinationThatCannotTakeFilesAndAFileThatIsNotItsOwn) {
  RenderRequest request = threeSegments();
  request.destination = (out_ / "missing").string();
  RenderReport report = renderWorkout(request, cancel_, {});
  EXPECT_TRUE(report.refused);
  EXPECT_FALSE(std::filesystem::exists(out_ / "missing"));

  request = threeSegments();
  request.tracks.resize(1);
  test::writeFile(out_ / "Test run" / "001_a.mp3", "the user's own");
  report = renderWorkout(request, cancel_, {});
  EXPECT_EQ(report.rendered, 0);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(test::readFile(out_ / "Test run" / "001_a.mp3"), "the user's own");
}

TEST_F(WorkoutRenderTest, ADeviceCopyOfTheSameNameKeepsItsFolderAndARenderReplacesItsOwn) {
  test::writeFile(out_ / "Test run" / "Test run.m3u8",
                  "#EXTM3U\n#PULSEWRIGHT-PLAYLIST:7\n#EXTINF:-1,x\n001_a.mp3\n");
  test::writeFile(out_ / "Test run" / "001_a.mp3", "the device copy");
  RenderRequest request = threeSegments();
  request.tracks.resize(1);
  RenderReport report = renderWorkout(request, cancel_, {});
  EXPECT_EQ(report.folder, (out_ / "Test run (2)").string());
  EXPECT_EQ(report.rendered, 1);
  EXPECT_EQ(test::readFile(out_ / "Test run" / "001_a.mp3"), "the device copy");
  // Rendered again, the render finds its own folder and replaces its own file.
  report = renderWorkout(request, cancel_, {});
  EXPECT_EQ(report.folder, (out_ / "Test run (2)").string());
  EXPECT_TRUE(report.succeeded()) << (report.errors.empty() ? "" : report.errors.front());
}

TEST_F(WorkoutRenderTest, ADestinationWithoutRoomIsRefusedBeforeAnythingIsWritten) {
  test::SizedFileSystem device(8 << 20);
  if (!device.mounted()) GTEST_SKIP() << device.why();
  // The four tracks need some 3 MB at 192 kbit/s with the files' own bytes; leave 1 MB.
  device.leaveFree(1 << 20);
  RenderRequest request = threeSegments();
  request.destination = device.path().string();
  const RenderReport report = renderWorkout(request, cancel_, {});
  EXPECT_TRUE(report.refused);
  EXPECT_EQ(report.rendered, 0);
  ASSERT_FALSE(report.errors.empty());
  EXPECT_NE(report.errors[0].find("not enough space"), std::string::npos) << report.errors[0];
  EXPECT_FALSE(std::filesystem::exists(device / "Test run"));
  // With the room, the same render goes through.
  device.leaveFree(6 << 20);
  EXPECT_TRUE(renderWorkout(request, cancel_, {}).succeeded());
}

TEST_F(WorkoutRenderTest, AnUnreadableTrackIsNamedAndTheRestIsRendered) {
  RenderRequest request = threeSegments();
  request.tracks[2].source = source("gone.mp3");
  const RenderReport report = renderWorkout(request, cancel_, {});
  EXPECT_EQ(report.rendered, 3);
  EXPECT_EQ(report.failed, 1);
  EXPECT_FALSE(report.succeeded());
  ASSERT_FALSE(report.notes.empty());
  EXPECT_NE(report.notes[0].find("gone.mp3"), std::string::npos) << report.notes[0];
}

TEST_F(WorkoutRenderTest, ATrackACutLeavesNothingToPlayIsNotRenderedAndNoFailure) {
  RenderRequest request = threeSegments();
  request.tracks[1].segment = 0;  // after a's cut at 20 s in the first segment
  request.tracks.resize(2);
  const RenderPlan plan = prepareRender(request);
  ASSERT_EQ(plan.pieces.size(), 1u);
  EXPECT_TRUE(plan.pieces[0].cut);
  const RenderReport report = renderWorkout(request, cancel_, {});
  EXPECT_EQ(report.rendered, 1);
  EXPECT_EQ(report.failed, 0);
  EXPECT_TRUE(report.succeeded()) << (report.errors.empty() ? "" : report.errors.front());
}

}  // namespace
}  // namespace pulsewright::render
