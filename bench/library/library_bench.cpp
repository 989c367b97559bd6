// The track library at 100,000 tracks: BPM matching delivered through the real worker, window
// thread and a counting page, and the two tempo lookups, with and without the indexes.
//
//   library_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "core/c_format.h"
#include "core/track_identity.h"
#include "library/library_commands.h"
#include "library/matching.h"
#include "library/schema.h"
#include "library/track_records.h"
#include "tests/support/host_fixture.h"

namespace pulsewright::library {
namespace {

constexpr int kTracks = 100000;
// Tempos spread evenly over (0, 400]: 250 tracks per BPM, so target 200 with the smallest
// tolerance (2, a window of 4 BPM) selects about 1,000 tracks.
constexpr double kMaxTempo = 400.0;
constexpr const char* kMatchCommand = "findMatchingBPM |b200|r2";
constexpr unsigned kRowByRowMessage = 0x7ff0;

std::string trackPath(int i) {
  return "/home/user/Music/Artist " + std::to_string(i % 997) + "/Album " + std::to_string(i % 89) +
         "/" + std::to_string(i) + " - Title.mp3";
}
std::string trackIdentity(int i) { return core::md5Hex("identity " + std::to_string(i)); }

void fill(TrackLibrary& library) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> tempo(0.0, kMaxTempo);
  library.execute("BEGIN");
  for (int i = 0; i < kTracks; ++i) {
    const std::string path = trackPath(i);
    const std::string identity = trackIdentity(i);
    library.execute(
        "INSERT INTO tracks (Artist,Title,Album,Year,Detection,BPM,ID3MD5,Submitted,LastPath,PlayLen) "
        "VALUES (?1,?2,?3,'2001',1,?4,?5,0,?6,?7)",
        {std::string_view(i % 50 == 0 ? "" : "Artist"), std::string_view("Title"),
         std::string_view("Album"), sixDecimals(tempo(random)), std::string_view(identity),
         std::string_view(path), std::int64_t{180 + i % 120}});
  }
  library.execute("COMMIT");
}

// One host with a counting page over an indexed library, and a second, unindexed copy of the
// same rows for comparison. Built once, on first use.
struct World {
  World() {
    indexed = std::make_unique<TrackLibrary>();
    indexed->open(libraryPath(host.dataDir()));
    ensureSchema(*indexed);
    fill(*indexed);
    plain = std::make_unique<TrackLibrary>();
    plain->open(host.dataDir() + "/plain.db");
    plain->execute(
        "CREATE TABLE tracks (id INTEGER PRIMARY KEY, Artist TEXT, Title TEXT, Album TEXT, Year TEXT, "
        "Genre TEXT, Detection INTEGER, BPM REAL, ID3MD5 TEXT, Submitted INTEGER, LastPath TEXT, "
        "PlayLen INTEGER)");
    fill(*plain);
    host.onPageCall([this](const test::PageCall& call) {
      if (call.function == "onMatchBPM") ++rows;
    });
    library::install(host.host(), *indexed);
    // The reference: the hand-off the matching used before its rows were batched, one sent
    // message (and one wait for the window thread) per row.
    host.host().registerHandler(kRowByRowMessage, [this](const platform::Message& message) {
      host.host().notifyPage("onMatchBPM", message.text);
    });
    host.start();
  }
  ~World() { host.waitIdle(); }

  std::unique_ptr<TrackLibrary> indexed;  // before the host: outlives its workers
  std::unique_ptr<TrackLibrary> plain;
  test::HostFixture host;
  std::atomic<long> rows{0};
};

World& world() {
  static World instance;
  return instance;
}

// findMatchingBPM as the page sees it: the command, the worker's selection, one sent message per
// row handled on the window thread, the page call, and onMatchBPMDone.
void BM_FindMatchingBPM_ThroughHost(benchmark::State& state) {
  World& w = world();
  long delivered = 0;
  for (auto _ : state) {
    w.rows = 0;
    w.host.invoke(kMatchCommand);
    w.host.waitIdle();
    delivered = w.rows;
    state.PauseTiming();
    w.host.clearCalls();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(delivered);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(delivered) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindMatchingBPM_ThroughHost)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same selection and page calls with one synchronous hand-off per row (the old path), from
// this thread in place of the worker.
void BM_FindMatchingBPM_RowByRowHandOff(benchmark::State& state) {
  World& w = world();
  const MatchRequest request = readMatchRequest("|b200|r2");
  std::atomic<bool> cancel{false};
  long delivered = 0;
  for (auto _ : state) {
    w.rows = 0;
    sendMatchingTracks(*w.indexed, request, cancel, [&w](std::string_view row) {
      return w.host.host().window().send(
          platform::Message{kRowByRowMessage, 1, 0, std::string(row)});
    });
    w.host.waitIdle();
    delivered = w.rows;
    state.PauseTiming();
    w.host.clearCalls();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(delivered);
}
BENCHMARK(BM_FindMatchingBPM_RowByRowHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

// The selection alone (rows built, handed to a sink that keeps nothing).
void selectMatching(benchmark::State& state, TrackLibrary& library) {
  const MatchRequest request = readMatchRequest("|b200|r2");
  std::atomic<bool> cancel{false};
  long count = 0;
  for (auto _ : state) {
    count = 0;
    sendMatchingTracks(library, request, cancel, [&](std::string_view row) {
      benchmark::DoNotOptimize(row.data());
      ++count;
      return true;
    });
  }
  state.counters["rows"] = static_cast<double>(count);
}
void BM_MatchingSelection_Indexed(benchmark::State& state) {
  selectMatching(state, *world().indexed);
}
void BM_MatchingSelection_NoIndex(benchmark::State& state) {
  selectMatching(state, *world().plain);
}
BENCHMARK(BM_MatchingSelection_Indexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchingSelection_NoIndex)->Unit(benchmark::kMillisecond);

void tempoByPathOn(benchmark::State& state, TrackLibrary& library) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, kTracks - 1);
  std::vector<std::string> paths;
  for (int i = 0; i < 1024; ++i) paths.push_back(trackPath(pick(random)));
  std::size_t next = 0;
  for (auto _ : state) {
    std::string tempo = tempoByPath(library, paths[next++ & 1023]);
    if (tempo.empty()) state.SkipWithError("a stored path was not found");
    benchmark::DoNotOptimize(tempo);
  }
}
void BM_TempoByPath_Indexed(benchmark::State& state) { tempoByPathOn(state, *world().indexed); }
void BM_TempoByPath_NoIndex(benchmark::State& state) { tempoByPathOn(state, *world().plain); }
BENCHMARK(BM_TempoByPath_Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TempoByPath_NoIndex)->Unit(benchmark::kMicrosecond);

void tempoByIdentityOn(benchmark::State& state, TrackLibrary& library) {
  std::mt19937 random(9);
  std::uniform_int_distribution<int> pick(0, kTracks - 1);
  std::vector<std::string> identities;
  for (int i = 0; i < 1024; ++i) identities.push_back(trackIdentity(pick(random)));
  std::size_t next = 0;
  for (auto _ : state) {
    const auto tempo = tempoByIdentity(library, identities[next++ & 1023]);
    if (!tempo) state.SkipWithError("a stored identity was not found");
    benchmark::DoNotOptimize(tempo);
  }
}
void BM_TempoByIdentity_Indexed(benchmark::State& state) {
  tempoByIdentityOn(state, *world().indexed);
}
void BM_TempoByIdentity_NoIndex(benchmark::State& state) {
  tempoByIdentityOn(state, *world().plain);
}
BENCHMARK(BM_TempoByIdentity_Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TempoByIdentity_NoIndex)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pulsewright::library

BENCHMARK_MAIN();
