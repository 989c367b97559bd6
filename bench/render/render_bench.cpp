// The workout render, measured on a generated workout (by default 60 minutes, 10 segments, some
// ramps and "cut" segments, tracks 2:30-5:00 at tempos up to 7 % off their cadence):
//   1. the tempo of every rendered track by the program's own detector, against its cadence
//      (within 1 %);
//   2. each cut segment's rendered length against its planned length (within 2 s);
//   3. the render's wall time on N threads and on one, against FFmpeg re-encoding the same tracks
//      without stretching (the ffmpeg program, the same bit rate, as many at once);
//   4. the peak memory of each render (its own process).
//
//   render_bench [--minutes M] [--threads N] [--work DIR]
//
// The tracks are drawn with a fixed seed and made with the ffmpeg program once per work folder.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "render/workout_render.h"
#include "tempo/tempo_estimator.h"
#include "workout/workout_plan.h"

namespace pulsewright::render {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProbeRate = 22050;

std::string output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  while (pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
    text.append(buffer, got);
  return text;
}

std::vector<float> decodeMono(const std::string& path) {
  const std::string raw = output("ffmpeg -v error -i '" + path + "' -ac 1 -ar " +
                                 std::to_string(kProbeRate) + " -f f32le -");
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

void makeTrack(const std::string& path, double bpm, int seconds) {
  if (std::filesystem::exists(path)) return;
  const double beat = 60.0 / bpm;
  char command[1024];
  std::snprintf(
      command, sizeof command,
      "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.6*sin(2*PI*55*t)*exp(-25*mod(t\\,%.6f))"
      "+0.25*(random(0)*2-1)*exp(-180*mod(t\\,%.6f))+0.1*sin(2*PI*330*t):s=44100:d=%d\" "
      "-ac 2 -c:a libmp3lame -b:a 192k '%s'",
      beat, beat / 2, seconds, path.c_str());
  if (std::system(command) != 0) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::exit(1);
  }
}

// Ten segments to the hour (scaled for other lengths): steady, ramps and cut intervals.
workout::Plan benchPlan(int minutes) {
  const int segment = std::max(1, minutes * 60 / 10);
  const char* shapes[] = {"at 150-160", "at 165",     "at 170 cut", "at 175",     "at 178 cut",
                          "at 168",     "at 172 cut", "at 180",     "at 170 cut", "at 160-150"};
  std::string text;
  for (const char* shape : shapes) {
    if (!text.empty()) text += ", ";
    text += workout::formatClock(segment) + " " + shape;
  }
  return workout::parsePlan(text);
}

RenderRequest makeWorkout(const std::string& work, int minutes) {
  RenderRequest request;
  request.plan = benchPlan(minutes);
  request.name = "Bench";
  std::mt19937 random(5);
  std::uniform_int_distribution<int> length(150, 300);
  std::uniform_real_distribution<double> off(-0.07, 0.07);
  int n = 0;
  for (std::size_t s = 0; s < request.plan.segments.size(); ++s) {
    const workout::Segment& segment = request.plan.segments[s];
    int filled = 0;
    // A cut segment runs past its end; a steady one fills to within a track.
    while (filled < segment.seconds - (segment.mayCut ? 0 : 60)) {
      const int seconds =
          std::min(length(random), segment.seconds - filled + (segment.mayCut ? 90 : 0));
      const double cadence = (segment.cadenceFrom + segment.cadenceTo) / 2;
      const double bpm = std::round(cadence * (1 + off(random)) * 10) / 10;
      const std::string path = work + "/track" + std::to_string(++n) + ".mp3";
      makeTrack(path, bpm, std::max(seconds, 20));
      request.tracks.push_back(
          {n, path, "Artist", "Track " + std::to_string(n), bpm, static_cast<int>(s)});
      filled += std::max(seconds, 20);
    }
  }
  return request;
}

struct Run {
  double seconds = 0;
  long peakKb = 0;
  bool ok = false;
};

// Runs the job in a process of its own, so that its peak memory is its own.
template <typename Job>
Run measured(Job job) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const auto start = Clock::now();
    const bool ok = job();
    Run run{std::chrono::duration<double>(Clock::now() - start).count(), 0, ok};
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    run.peakKb = usage.ru_maxrss;
    if (::write(fds[1], &run, sizeof run) != sizeof run) std::_Exit(2);
    std::_Exit(0);
  }
  ::close(fds[1]);
  Run run;
  if (::read(fds[0], &run, sizeof run) != sizeof run) run.ok = false;
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return run;
}

}  // namespace
}  // namespace pulsewright::render

int main(int argc, char** argv) {
  using namespace pulsewright::render;
  int minutes = 60;
  unsigned threads = 8;
  std::string work = (std::filesystem::temp_directory_path() / "pulsewright-render-bench").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--minutes") minutes = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--threads")
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
    else if (option == "--work") work = argv[i + 1];
  }
  std::filesystem::create_directories(work + "/tracks");
  std::printf("making the tracks of a %d-minute workout in %s/tracks ...\n", minutes, work.c_str());
  RenderRequest request = makeWorkout(work + "/tracks", minutes);
  std::printf("%zu tracks, %zu segments\n", request.tracks.size(), request.plan.segments.size());

  const auto renderInto = [&](const std::string& out, unsigned count) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    RenderRequest job = request;
    job.destination = out;
    job.settings.threads = count;
    const std::atomic<bool> never{false};
    return renderWorkout(job, never, {}).succeeded();
  };
  const auto reencode = [&](const std::string& out, unsigned count) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string list;
    for (const RenderTrack& track : request.tracks) list += track.source + "\n";
    const std::string command =
        "printf '%s' '" + list + "' | xargs -P " + std::to_string(count) +
        " -I{} sh -c 'ffmpeg -v error -y -i \"{}\" -c:a libmp3lame -b:a 192k \"" + out +
        "/$(basename \"{}\")\"'";
    return std::system(command.c_str()) == 0;
  };

  const std::string out = work + "/render";
  for (unsigned count : {threads, 1u}) {
    const Run render = measured([&] { return renderInto(out, count); });
    const Run plain = measured([&] { return reencode(work + "/plain", count); });
    std::printf(
        "%u thread(s): render %.1f s (%s), peak memory %.0f MB; ffmpeg re-encode without stretch "
        "%.1f s; ratio %.2f\n",
        count, render.seconds, render.ok ? "ok" : "FAILED",
        static_cast<double>(render.peakKb) / 1024.0, plain.seconds, render.seconds / plain.seconds);
  }

  // Accuracy, on the render that is left (one thread's; the same files as the others').
  const RenderPlan plan = prepareRender([&] {
    RenderRequest job = request;
    job.destination = out;
    return job;
  }());
  pulsewright::tempo::TempoEstimator estimator;
  int within = 0;
  int measuredTracks = 0;
  double worst = 0;
  std::vector<double> segmentSeconds(request.plan.segments.size(), 0.0);
  for (const PlannedPiece& piece : plan.pieces) {
    const std::string file = plan.folder + "/" + piece.outputName;
    const std::vector<float> samples = decodeMono(file);
    const RenderTrack& track = request.tracks[piece.track];
    segmentSeconds[static_cast<std::size_t>(track.segment)] +=
        static_cast<double>(samples.size()) / kProbeRate;
    const double cadence = piece.targetBpm > 0 ? piece.targetBpm : track.bpm;
    const double tempo = estimator.estimate(samples, kProbeRate, {}).bpm;
    // The detector may hear the beat or its double (the hats are eighths).
    double error = std::fabs(tempo - cadence) / cadence;
    error = std::min(error, std::fabs(tempo - 2 * cadence) / (2 * cadence));
    ++measuredTracks;
    within += error <= 0.01 ? 1 : 0;
    worst = std::max(worst, error);
    if (error > 0.01) std::printf("  %s: %.2f BPM, cadence %.2f\n", file.c_str(), tempo, cadence);
  }
  std::printf("tempo within 1 %% of the cadence: %d of %d tracks (worst %.2f %%)\n", within,
              measuredTracks, worst * 100);
  int cutWithin = 0;
  int cuts = 0;
  double worstCut = 0;
  for (std::size_t s = 0; s < request.plan.segments.size(); ++s) {
    const pulsewright::workout::Segment& segment = request.plan.segments[s];
    if (!segment.mayCut) continue;
    const double miss = std::fabs(segmentSeconds[s] - segment.seconds);
    ++cuts;
    cutWithin += miss <= 2.0 ? 1 : 0;
    worstCut = std::max(worstCut, miss);
  }
  std::printf("cut segments within 2 s of their length: %d of %d (worst %.2f s)\n", cutWithin, cuts,
              worstCut);
  return within == measuredTracks && cutWithin == cuts ? 0 : 1;
}
