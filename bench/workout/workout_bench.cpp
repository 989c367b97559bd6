// The workout planner, measured:
//   1. the time to plan a 60-minute, 10-segment workout from a 100,000-track library: the planner
//      alone, and the whole planWorkout command (reading the tracks from a library file);
//   2. how often a segment lands within 15 s of its time, on libraries drawn like real
//      collections, against a greedy baseline (closest tempo first, add while it still fits).
//
//   3. the same share with the copy stretched to the cadence by up to 4 % and 8 %, on the 300-
//      and 1,000-track libraries.
//
//   workout_bench [--runs N] [--plans N] [--only planner|command|compare|stretch]
//
// Libraries are drawn with a fixed seed, so every run measures the same thing.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/schema.h"
#include "workout/planner.h"
#include "workout/workout_commands.h"
#include "workout/workout_plan.h"
#include "workout/workout_store.h"

namespace pulsewright::workout {
namespace {

using Clock = std::chrono::steady_clock;

// This thread's processor time in milliseconds: on a busy machine the wall time also counts the
// time other programs had the processor.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Tempos as a real collection has them: clusters (hip hop and downtempo near 90, pop near 100-
// 128, house near 124, rock near 140-150, drum and bass and punk near 170-175) over a spread
// from 70 to 180; lengths from 2:30 to 6:00, most near 3:30-4:00.
std::vector<Track> realisticLibrary(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  struct Cluster {
    double centre, spread, weight;
  };
  const Cluster clusters[] = {{90, 5, 0.18},  {100, 6, 0.12}, {118, 5, 0.14}, {124, 2, 0.14},
                              {140, 5, 0.12}, {150, 6, 0.08}, {172, 3, 0.10}, {0, 0, 0.12}};
  std::discrete_distribution<int> which({0.18, 0.12, 0.14, 0.14, 0.12, 0.08, 0.10, 0.12});
  std::uniform_real_distribution<double> anyTempo(70, 180);
  std::normal_distribution<double> length(225, 45);
  std::vector<Track> tracks;
  tracks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Cluster& cluster = clusters[which(random)];
    double bpm = cluster.spread > 0
                     ? std::normal_distribution<double>(cluster.centre, cluster.spread)(random)
                     : anyTempo(random);
    bpm = std::clamp(std::round(bpm * 100) / 100, 70.0, 180.0);
    Track track;
    track.id = static_cast<std::int64_t>(i + 1);
    track.bpm = bpm;
    track.seconds = static_cast<int>(std::clamp(std::round(length(random)), 150.0, 360.0));
    track.artist = "Artist " + std::to_string(random() % (count / 8 + 1));
    track.title = "Title " + std::to_string(i);
    track.path = "/music/" + std::to_string(i) + ".mp3";
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// A 60-minute plan of 10 segments: warm-up, eight working segments, cool-down.
const char* kHourPlan =
    "6:00 at 150-160, 6:00 at 165, 6:00 at 170, 6:00 at 175, 6:00 at 165, 6:00 at 172, "
    "6:00 at 178, 6:00 at 168, 6:00 at 170, 6:00 at 160-150";

// Closest tempo first; a track goes in while the segment still has room for it (within the
// window above), until the segment is within the window. No track twice.
std::vector<int> greedySeconds(const Plan& plan, const std::vector<Track>& tracks) {
  std::unordered_set<std::int64_t> used;
  std::vector<int> result;
  for (const Segment& segment : plan.segments) {
    const TempoRange range = acceptedTempos(segment);
    const double middle = (segment.cadenceFrom + segment.cadenceTo) / 2;
    std::vector<std::pair<double, std::size_t>> fitting;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      for (double tempo : {tracks[i].bpm, 2 * tracks[i].bpm}) {
        if (tempo >= range.low && tempo <= range.high && !used.contains(tracks[i].id)) {
          fitting.emplace_back(std::fabs(tempo - middle), i);
          break;
        }
      }
    }
    std::sort(fitting.begin(), fitting.end());
    int sum = 0;
    for (const auto& [distance, i] : fitting) {
      if (sum >= segment.seconds - kWindowSeconds) break;
      if (sum + tracks[i].seconds <= segment.seconds + kWindowSeconds) {
        sum += tracks[i].seconds;
        used.insert(tracks[i].id);
      }
    }
    result.push_back(sum);
  }
  return result;
}

// A plan like a runner's: 3 to 8 segments of 3 to 15 minutes at cadences 150 to 185.
Plan randomPlan(std::mt19937& random) {
  Plan plan;
  const int segments = std::uniform_int_distribution<int>(3, 8)(random);
  for (int s = 0; s < segments; ++s) {
    Segment segment;
    segment.seconds = std::uniform_int_distribution<int>(180, 900)(random);
    segment.cadenceFrom = segment.cadenceTo = std::uniform_int_distribution<int>(150, 185)(random);
    plan.segments.push_back(segment);
  }
  return plan;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void timePlanner(int runs) {
  const std::vector<Track> tracks = realisticLibrary(100000, 7);
  const Plan plan = parsePlan(kHourPlan);
  std::vector<double> ms;
  std::vector<double> cpu;
  int filled = 0;
  for (int run = 0; run < runs; ++run) {
    PlanRequest request;
    request.seed = static_cast<std::uint64_t>(run);
    const auto start = Clock::now();
    const double cpuStart = threadCpuMs();
    const Proposal proposal = planWorkout(plan, tracks, request);
    cpu.push_back(threadCpuMs() - cpuStart);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    for (const SegmentResult& segment : proposal.segments) filled += segment.withinWindow ? 1 : 0;
  }
  std::printf(
      "planner alone, 60 min / 10 segments / 100,000 tracks: median %.2f ms, 95th %.2f ms, max %.2f ms "
      "(processor time: median %.2f ms, max %.2f ms; %d runs; %d of %d segments filled)\n",
      percentile(ms, 0.5), percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()),
      percentile(cpu, 0.5), *std::max_element(cpu.begin(), cpu.end()), runs, filled, runs * 10);
}

void timeCommand(int runs) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("pulsewright-workout-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    auto library = library::openTrackLibrary(library::libraryPath(dir.string()));
    const std::vector<Track> tracks = realisticLibrary(100000, 7);
    library->execute("BEGIN");
    for (const Track& track : tracks) {
      library->execute(
          "INSERT INTO tracks (Artist,Title,Album,Year,Detection,BPM,ID3MD5,Submitted,LastPath,PlayLen) "
          "VALUES (?1,?2,'','',1,?3,'',0,?4,?5)",
          {std::string_view(track.artist), std::string_view(track.title), track.bpm,
           std::string_view(track.path), std::int64_t{track.seconds}});
    }
    library->execute("COMMIT");
    const std::string arguments = std::string("|w") + kHourPlan + "|s";
    // The command as installed keeps the tracks between requests (the first request reads them,
    // as does the first after a library write); the reference reads the table every time.
    PlanTracks kept;
    for (const auto& [label, cache] :
         {std::pair{"reading the table each time (before)", static_cast<PlanTracks*>(nullptr)},
          std::pair{"kept tracks (today)", &kept}}) {
      std::vector<double> ms;
      std::vector<double> cpu;
      for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        const std::string reply =
            planWorkoutReply(*library, arguments + std::to_string(run), cache);
        cpu.push_back(threadCpuMs() - cpuStart);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply.empty()) std::abort();
      }
      std::printf(
          "planWorkout command, 100,000 tracks, %s: median %.2f ms, 95th %.2f ms, max %.2f ms "
          "(processor time: median %.2f ms, max %.2f ms; %d runs, the first included)\n",
          label, percentile(ms, 0.5), percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()),
          percentile(cpu, 0.5), *std::max_element(cpu.begin(), cpu.end()), runs);
    }
  }
  std::filesystem::remove_all(dir);
}

void compareWithGreedy(int plans) {
  std::printf(
      "\nsegments within 15 s of their time (random plans: 3-8 segments of 3:00-15:00 at 150-185, "
      "tolerance 2):\n");
  std::printf("%10s %10s %12s %12s %14s\n", "library", "segments", "planner", "greedy",
              "planner only");
  for (std::size_t size : {300, 1000, 3000, 10000, 100000}) {
    const std::vector<Track> tracks = realisticLibrary(size, 11);
    std::mt19937 random(3);
    int segments = 0, planner = 0, greedy = 0, plannerOnly = 0;
    for (int p = 0; p < plans; ++p) {
      const Plan plan = randomPlan(random);
      const Proposal proposal = planWorkout(plan, tracks, {});
      const std::vector<int> baseline = greedySeconds(plan, tracks);
      for (std::size_t s = 0; s < plan.segments.size(); ++s) {
        ++segments;
        const bool mine = proposal.segments[s].withinWindow;
        const bool theirs = fillsSegment(plan.segments[s], baseline[s]);
        planner += mine ? 1 : 0;
        greedy += theirs ? 1 : 0;
        plannerOnly += mine && !theirs ? 1 : 0;
      }
    }
    std::printf("%10zu %10d %11.1f%% %11.1f%% %14d\n", size, segments, 100.0 * planner / segments,
                100.0 * greedy / segments, plannerOnly);
  }
}

// How many more segments fill when the copy will be stretched to the cadence: the planner on the
// plan widened by a stretch limit (stretchablePlan), against today's plan.
void compareStretch(int plans) {
  std::printf(
      "\nsegments within 15 s of their time with the copy stretched to the cadence (same plans):\n");
  std::printf("%10s %10s %12s %12s %12s\n", "library", "segments", "today", "stretch 4%",
              "stretch 8%");
  for (std::size_t size : {300, 1000}) {
    const std::vector<Track> tracks = realisticLibrary(size, 11);
    std::mt19937 random(3);
    int segments = 0;
    int filled[3] = {0, 0, 0};
    for (int p = 0; p < plans; ++p) {
      const Plan plan = randomPlan(random);
      const double limits[3] = {0.0, 0.04, 0.08};
      for (int l = 0; l < 3; ++l) {
        const Proposal proposal = planWorkout(stretchablePlan(plan, limits[l]), tracks, {});
        for (const SegmentResult& segment : proposal.segments) filled[l] += segment.withinWindow;
      }
      segments += static_cast<int>(plan.segments.size());
    }
    std::printf("%10zu %10d %11.1f%% %11.1f%% %11.1f%%\n", size, segments,
                100.0 * filled[0] / segments, 100.0 * filled[1] / segments,
                100.0 * filled[2] / segments);
  }
}

}  // namespace
}  // namespace pulsewright::workout

int main(int argc, char** argv) {
  int runs = 50;
  int plans = 200;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--plans") plans = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--only") only = argv[i + 1];
  }
  if (only.empty() || only == "planner") pulsewright::workout::timePlanner(runs);
  if (only.empty() || only == "command") pulsewright::workout::timeCommand(runs);
  if (only.empty() || only == "compare") pulsewright::workout::compareWithGreedy(plans);
  if (only.empty() || only == "stretch") pulsewright::workout::compareStretch(plans);
  return 0;
}
