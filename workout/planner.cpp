#include "workout/planner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace pulsewright::workout {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Tempos are compared with this slack so that a track at exactly the edge of the range fits
// whatever the rounding of its stored "%f" value.
constexpr double kTempoSlack = 1e-6;
// What one second of missing (or surplus) time weighs against one second of music one BPM off
// the cadence.
constexpr double kMissWeight = 1.0;
// For a "cut" segment, what one second of surplus weighs: it is cut, so it costs little, but the
// set that runs over least is still preferred.
constexpr double kSurplusWeight = 0.25;

// A fitting track for one segment.
struct Candidate {
  std::size_t track = 0;
  double effective = 0.0;
  bool half = false;
  double cost = 0.0;  // off-cadence cost of the whole track, seed noise included
};

struct Fit {
  double effective = 0.0;
  bool half = false;
};

std::optional<Fit> fitOf(const Segment& segment, double bpm) {
  const TempoRange range = acceptedTempos(segment);
  const auto inside = [&](double tempo) {
    return tempo >= range.low - kTempoSlack && tempo <= range.high + kTempoSlack;
  };
  if (bpm <= 0) return std::nullopt;
  if (inside(bpm)) return Fit{bpm, false};
  if (inside(2 * bpm)) return Fit{2 * bpm, true};
  return std::nullopt;
}

// The nearest effective tempo of a track placed by hand, fitting or not.
Fit nearestFit(const Segment& segment, double bpm) {
  if (auto fit = fitOf(segment, bpm)) return *fit;
  const double middle = (segment.cadenceFrom + segment.cadenceTo) / 2;
  return std::fabs(2 * bpm - middle) < std::fabs(bpm - middle) ? Fit{2 * bpm, true}
                                                               : Fit{bpm, false};
}

// Distance in BPM from the segment's cadence (a ramp: from its range).
double distanceFromCadence(const Segment& segment, double effective) {
  if (effective < segment.lowCadence()) return segment.lowCadence() - effective;
  if (effective > segment.highCadence()) return effective - segment.highCadence();
  return 0.0;
}

// splitmix64: a well-mixed 64-bit value from any 64-bit input.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A number in [0, 1) drawn from the seed and the track, the same on every run.
double seedNoise(std::uint64_t seed, std::int64_t id) {
  const std::uint64_t bits = mix(seed ^ mix(static_cast<std::uint64_t>(id)));
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

std::string artistKey(const std::string& artist) {
  std::string key;
  for (char c : artist) {
    if (c == ' ' || c == '\t') {
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// Which tracks are taken: by id, and by path and song identity, so that two rows of one file or
// of one song count as one.
class UsedTracks {
 public:
  bool contains(const Track& track) const {
    return ids_.contains(track.id) || (!track.path.empty() && paths_.contains(track.path)) ||
           (!track.song.empty() && songs_.contains(track.song));
  }
  void add(const Track& track) {
    ids_.insert(track.id);
    if (!track.path.empty()) paths_.insert(track.path);
    if (!track.song.empty()) songs_.insert(track.song);
  }
  // Only for a track that was added: no other used track shares its path or song.
  void remove(const Track& track) {
    ids_.erase(track.id);
    if (!track.path.empty()) paths_.erase(track.path);
    if (!track.song.empty()) songs_.erase(track.song);
  }

 private:
  std::unordered_set<std::int64_t> ids_;
  std::unordered_set<std::string> paths_;
  std::unordered_set<std::string> songs_;
};

struct Choice {
  std::vector<std::size_t> picked;  // indexes into the pool
  int seconds = 0;
  bool lands = false;
  double score = kInfinity;
};

bool landsWithin(std::int64_t seconds, std::int64_t gap, bool mayCut) {
  return mayCut ? seconds >= gap - kWindowSeconds : std::llabs(seconds - gap) <= kWindowSeconds;
}

double missCost(std::int64_t seconds, std::int64_t gap, bool mayCut) {
  if (seconds < gap) return static_cast<double>(gap - seconds) * kMissWeight;
  return static_cast<double>(seconds - gap) * (mayCut ? kSurplusWeight : kMissWeight);
}

// Exact 0/1 subset sum over whole seconds: the cheapest set for every total up to the capacity,
// then the best total. take[k][s] records that item k improved total s, which lets the set be
// read back from the last item down.
Choice chooseSubset(std::span<const Candidate> pool, std::span<const Track> tracks, int gap,
                    bool mayCut) {
  Choice choice;
  if (gap <= 0 || pool.empty()) {
    choice.lands = landsWithin(0, gap, mayCut);
    choice.score = missCost(0, gap, mayCut);
    return choice;
  }
  // A set above twice the gap and the window misses by more than the empty set does, so no
  // longer total is needed. In a segment that may be cut, a track longer than the gap and the
  // window lands on its own; it counts as that long (its surplus is cut anyway), which also keeps
  // a track of absurd length from blowing up the table.
  const int capacity = 2 * gap + kWindowSeconds;
  const auto lengthOf = [&](const Candidate& c) {
    const int length = tracks[c.track].seconds;
    return mayCut ? std::min(length, gap + kWindowSeconds) : length;
  };
  const std::size_t width = static_cast<std::size_t>(capacity) + 1;
  std::vector<double> best(width, kInfinity);
  std::vector<std::uint8_t> take(pool.size() * width, 0);
  best[0] = 0.0;
  for (std::size_t k = 0; k < pool.size(); ++k) {
    const int length = lengthOf(pool[k]);
    const double cost = pool[k].cost;
    std::uint8_t* row = take.data() + k * width;
    for (int s = capacity; s >= length; --s) {
      const double with = best[static_cast<std::size_t>(s - length)] + cost;
      if (with < best[static_cast<std::size_t>(s)]) {
        best[static_cast<std::size_t>(s)] = with;
        row[s] = 1;
      }
    }
  }

  int chosen = -1;
  bool chosenLands = false;
  double chosenScore = kInfinity;
  for (int s = 0; s <= capacity; ++s) {
    if (best[static_cast<std::size_t>(s)] == kInfinity) continue;
    const bool lands = landsWithin(s, gap, mayCut);
    // A set that lands always beats one that does not; among those that do not land, the one
    // that misses least wins, its cost breaking ties.
    const double score = lands ? best[static_cast<std::size_t>(s)] + missCost(s, gap, mayCut)
                               : missCost(s, gap, mayCut) * 1e6 + best[static_cast<std::size_t>(s)];
    if ((lands && !chosenLands) || (lands == chosenLands && score < chosenScore)) {
      chosen = s;
      chosenLands = lands;
      chosenScore = score;
    }
  }

  choice.seconds = chosen;
  choice.lands = chosenLands;
  choice.score = chosenScore;
  int remaining = chosen;
  for (std::size_t k = pool.size(); k-- > 0 && remaining > 0;) {
    if (take[k * width + static_cast<std::size_t>(remaining)] != 0) {
      choice.picked.push_back(k);
      remaining -= lengthOf(pool[k]);
    }
  }
  std::reverse(choice.picked.begin(), choice.picked.end());
  return choice;
}

// The fitting tracks of one segment, found in one pass over the library.
struct SegmentWork {
  std::vector<Candidate> fitting;  // every fitting track with a known length
  int withoutLength = 0;           // fitting tracks whose length is unknown
  long fittingSeconds = 0;
  std::vector<PlannedTrack> kept;
  std::int64_t keptSeconds = 0;
  bool frozen = false;
};

// Plays the chosen tracks so that no artist follows itself where another order allows it:
// each next track is the most plentiful artist's (so the rest stay separable) among those that
// differ from the one before, the earlier in preference on a tie.
std::vector<PlannedTrack> orderByArtist(std::vector<PlannedTrack> chosen,
                                        std::span<const Track> tracks, std::string previousArtist) {
  std::vector<std::string> keys;
  std::map<std::string, int> remaining;
  for (const PlannedTrack& planned : chosen) {
    keys.push_back(artistKey(tracks[planned.track].artist));
    if (!keys.back().empty()) ++remaining[keys.back()];
  }
  std::vector<bool> placed(chosen.size(), false);
  std::vector<PlannedTrack> ordered;
  for (std::size_t n = 0; n < chosen.size(); ++n) {
    std::size_t pick = chosen.size();
    int pickCount = -1;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (placed[i]) continue;
      if (!keys[i].empty() && keys[i] == previousArtist) continue;
      const int count = keys[i].empty() ? 0 : remaining[keys[i]];
      if (count > pickCount) {
        pick = i;
        pickCount = count;
      }
    }
    if (pick == chosen.size()) {
      // Only the previous artist is left: the library allows nothing better.
      for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (!placed[i]) {
          pick = i;
          break;
        }
      }
    }
    placed[pick] = true;
    if (!keys[pick].empty()) --remaining[keys[pick]];
    previousArtist = keys[pick];
    ordered.push_back(chosen[pick]);
  }
  return ordered;
}

// A ramp's play order: the chosen tracks in tempo order, rising or falling, placed among the kept
// tracks, which keep the order the runner gave them.
std::vector<PlannedTrack> rampOrder(const std::vector<PlannedTrack>& kept,
                                    std::vector<PlannedTrack> chosen, bool rising) {
  const auto before = [rising](const PlannedTrack& a, const PlannedTrack& b) {
    return rising ? a.effectiveBpm < b.effectiveBpm : a.effectiveBpm > b.effectiveBpm;
  };
  std::stable_sort(chosen.begin(), chosen.end(), before);
  std::vector<PlannedTrack> ordered;
  std::size_t next = 0;
  for (const PlannedTrack& fixed : kept) {
    while (next < chosen.size() && before(chosen[next], fixed)) ordered.push_back(chosen[next++]);
    ordered.push_back(fixed);
  }
  ordered.insert(ordered.end(), chosen.begin() + static_cast<std::ptrdiff_t>(next), chosen.end());
  return ordered;
}

// The places where an artist follows itself; `previous` is the artist that played before.
int repeatsOf(const std::vector<PlannedTrack>& ordered, std::span<const Track> tracks,
              std::string previous) {
  int repeats = 0;
  for (const PlannedTrack& planned : ordered) {
    std::string key = artistKey(tracks[planned.track].artist);
    if (!key.empty() && key == previous) ++repeats;
    previous = std::move(key);
  }
  return repeats;
}

// When the chosen set itself makes an artist follow itself (too many tracks of one artist), trades
// its tracks, the costliest first, for tracks of the pool by other artists that keep the segment
// within the window (or miss it by no more than before), as long as that leaves fewer repeats.
// Returns the new play order; `chosen` and `used` follow the trades.
template <typename Usable>
std::vector<PlannedTrack> separateArtists(const Segment& segment, std::int64_t keptSeconds,
                                          std::vector<PlannedTrack>& chosen,
                                          const std::vector<Candidate>& pool,
                                          std::span<const Track> tracks, const std::string& before,
                                          const Usable& usable, UsedTracks& used) {
  std::vector<PlannedTrack> ordered = orderByArtist(chosen, tracks, before);
  int repeats = repeatsOf(ordered, tracks, before);
  std::int64_t total = keptSeconds;
  for (const PlannedTrack& planned : chosen) total += tracks[planned.track].seconds;
  bool traded = true;
  while (repeats > 0 && traded) {
    traded = false;
    for (std::size_t i = chosen.size(); i-- > 0 && !traded;) {
      const Track& out = tracks[chosen[i].track];
      for (const Candidate& candidate : pool) {
        const Track& in = tracks[candidate.track];
        if (!usable(in) || artistKey(in.artist) == artistKey(out.artist)) continue;
        const std::int64_t seconds = total - out.seconds + in.seconds;
        const bool fits = landsWithin(seconds, segment.seconds, segment.mayCut) ||
                          (!landsWithin(total, segment.seconds, segment.mayCut) &&
                           missCost(seconds, segment.seconds, segment.mayCut) <=
                               missCost(total, segment.seconds, segment.mayCut));
        if (!fits) continue;
        std::vector<PlannedTrack> trial = chosen;
        trial[i] = {candidate.track, candidate.effective, candidate.half, false};
        std::vector<PlannedTrack> trialOrder = orderByArtist(trial, tracks, before);
        const int trialRepeats = repeatsOf(trialOrder, tracks, before);
        if (trialRepeats >= repeats) continue;
        used.remove(out);
        used.add(in);
        chosen = std::move(trial);
        ordered = std::move(trialOrder);
        repeats = trialRepeats;
        total = seconds;
        traded = true;
        break;
      }
    }
  }
  return ordered;
}

std::string rangeText(const Segment& segment) {
  const TempoRange range = acceptedTempos(segment);
  return "between " + formatTempo(range.low) + " and " + formatTempo(range.high) + " BPM (or " +
         formatTempo(range.low / 2) + " and " + formatTempo(range.high / 2) + ", half time)";
}

std::string countText(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

struct Shortfall {
  std::size_t available = 0;  // fitting, unused, not excluded, with a length
  long availableSeconds = 0;
  std::size_t usedElsewhere = 0;
  std::size_t excluded = 0;
  int withoutLength = 0;
};

std::string shortfallNotes(const Shortfall& s) {
  std::string notes;
  const auto add = [&notes](const std::string& note) {
    notes += (notes.empty() ? "; " : ", ") + note;
  };
  if (s.usedElsewhere > 0)
    add(std::to_string(s.usedElsewhere) + " more " + (s.usedElsewhere == 1 ? "is" : "are") +
        " used by other segments");
  if (s.excluded > 0) add(std::to_string(s.excluded) + " swapped out");
  if (s.withoutLength > 0) add(std::to_string(s.withoutLength) + " without a known length");
  return notes;
}

std::string reasonFor(const Segment& segment, const SegmentWork& work, const Shortfall& shortfall,
                      std::int64_t seconds) {
  const std::string of = formatClock(seconds) + " of " + formatClock(segment.seconds);
  if (work.frozen) return "the tracks placed here run " + of;
  if (work.keptSeconds > segment.seconds + kWindowSeconds && !segment.mayCut) {
    return "the kept tracks already run " + formatClock(work.keptSeconds) + " of " +
           formatClock(segment.seconds);
  }
  const std::string notes = shortfallNotes(shortfall);
  if (shortfall.available == 0) return "no tracks " + rangeText(segment) + notes + ": " + of;
  if (shortfall.availableSeconds + work.keptSeconds < segment.seconds - kWindowSeconds) {
    return "only " + countText(shortfall.available, "track") + " " + rangeText(segment) + notes +
           ": " + of;
  }
  return "no set of the " + countText(shortfall.available, "track") + " " + rangeText(segment) +
         " adds up to within " + std::to_string(kWindowSeconds) + " s of " +
         formatClock(segment.seconds) + notes + "; the closest runs " + formatClock(seconds);
}

// The fitting tracks of a segment, cheapest first (ties to the lower id), sorted only as far as
// they are asked for: most segments need a few dozen of their thousands.
class CheapestFirst {
 public:
  CheapestFirst(std::vector<Candidate>& candidates, std::span<const Track> tracks)
      : candidates_(candidates),
        tracks_(tracks) {}

  // The next `count` candidates that `usable` accepts, in order.
  template <typename Usable>
  std::vector<Candidate> take(std::size_t count, const Usable& usable) {
    std::vector<Candidate> out;
    while (out.size() < count && next_ < candidates_.size()) {
      if (next_ == sorted_) sortMore();
      const Candidate& candidate = candidates_[next_++];
      if (usable(candidate)) out.push_back(candidate);
    }
    return out;
  }

 private:
  void sortMore() {
    const std::size_t end =
        std::min(candidates_.size(), sorted_ + std::max<std::size_t>(sorted_, 512));
    const auto cheaper = [this](const Candidate& a, const Candidate& b) {
      if (a.cost != b.cost) return a.cost < b.cost;
      return tracks_[a.track].id < tracks_[b.track].id;
    };
    std::partial_sort(candidates_.begin() + static_cast<std::ptrdiff_t>(sorted_),
                      candidates_.begin() + static_cast<std::ptrdiff_t>(end), candidates_.end(),
                      cheaper);
    sorted_ = end;
  }

  std::vector<Candidate>& candidates_;
  std::span<const Track> tracks_;
  std::size_t sorted_ = 0;
  std::size_t next_ = 0;
};

// What the library had for a segment that could not be filled: its fitting tracks that are not
// swapped out, split into those free for it (its own choice included; its kept tracks are
// counted apart) and those other segments use.
Shortfall shortfallOf(const SegmentWork& work, const SegmentResult& result,
                      std::span<const Track> tracks, const UsedTracks& used,
                      const std::unordered_set<std::int64_t>& excluded) {
  std::unordered_set<std::int64_t> own;
  std::unordered_set<std::int64_t> kept;
  for (const PlannedTrack& planned : result.tracks) {
    (planned.kept ? kept : own).insert(tracks[planned.track].id);
  }
  Shortfall shortfall;
  shortfall.withoutLength = work.withoutLength;
  for (const Candidate& candidate : work.fitting) {
    const Track& track = tracks[candidate.track];
    if (kept.contains(track.id)) continue;
    if (excluded.contains(track.id)) {
      ++shortfall.excluded;
    } else if (own.contains(track.id) || !used.contains(track)) {
      ++shortfall.available;
      shortfall.availableSeconds += track.seconds;
    } else {
      ++shortfall.usedElsewhere;
    }
  }
  return shortfall;
}

}  // namespace

TempoRange acceptedTempos(const Segment& segment) {
  return {segment.lowCadence() - segment.tolerance, segment.highCadence() + segment.tolerance};
}

Plan stretchablePlan(const Plan& plan, double stretchLimit) {
  Plan widened = plan;
  if (stretchLimit <= 0) return widened;
  for (Segment& segment : widened.segments) {
    // The smaller of the two reaches, so that every track inside needs no more than the limit.
    const double reach = segment.lowCadence() * stretchLimit / (1.0 + stretchLimit);
    segment.tolerance = std::min(kMaxTolerance, std::max(segment.tolerance, reach));
  }
  return widened;
}

bool fillsSegment(const Segment& segment, std::int64_t seconds) {
  return landsWithin(seconds, segment.seconds, segment.mayCut);
}

namespace {

// The index in tracks of each kept track's id (tracks.size() for an id the library lacks): only
// the kept tracks are looked up by id.
std::unordered_map<std::int64_t, std::size_t> keptTrackIndices(std::span<const Track> tracks,
                                                               const PlanRequest& request) {
  std::unordered_map<std::int64_t, std::size_t> byId;
  for (const Placement& placement : request.kept) byId.emplace(placement.id, tracks.size());
  for (std::size_t i = 0; i < tracks.size() && !byId.empty(); ++i) {
    const auto found = byId.find(tracks[i].id);
    if (found != byId.end() && found->second == tracks.size()) found->second = i;
  }
  return byId;
}

// Each segment's work, with the frozen ones marked.
std::vector<SegmentWork> segmentWork(std::size_t segmentCount, const PlanRequest& request) {
  std::vector<SegmentWork> work(segmentCount);
  for (int frozen : request.frozen) {
    if (frozen >= 0 && static_cast<std::size_t>(frozen) < segmentCount) work[frozen].frozen = true;
  }
  return work;
}

// Kept tracks first: they are the runner's, so nothing else may take them.
void placeKeptTracks(const Plan& plan, std::span<const Track> tracks, const PlanRequest& request,
                     std::vector<SegmentWork>& work, UsedTracks& used) {
  const std::size_t segmentCount = plan.segments.size();
  const std::unordered_map<std::int64_t, std::size_t> byId = keptTrackIndices(tracks, request);
  for (const Placement& placement : request.kept) {
    if (placement.segment < 0 || static_cast<std::size_t>(placement.segment) >= segmentCount)
      continue;
    const auto found = byId.find(placement.id);
    if (found == byId.end() || found->second == tracks.size() ||
        used.contains(tracks[found->second]))
      continue;
    const Track& track = tracks[found->second];
    used.add(track);
    const Fit fit = nearestFit(plan.segments[placement.segment], track.bpm);
    SegmentWork& segment = work[placement.segment];
    segment.kept.push_back({found->second, fit.effective, fit.half, true});
    segment.keptSeconds += std::max(track.seconds, 0);
  }
}

// The tracks ordered by tempo once (a library read in tempo order already is), so that each
// segment reads only its two tempo windows, plain and half time, instead of the whole library.
class TempoIndex {
 public:
  explicit TempoIndex(std::span<const Track> tracks)
      : tempos_(tracks.size()),
        byTempo_(tracks.size()) {
    std::vector<std::pair<double, std::size_t>> sortedTempos(tracks.size());
    // A tempo that is no number (never from the library, whose numbers are read as decimals) is
    // no tempo: it must not upset the order.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      sortedTempos[i] = {std::isfinite(tracks[i].bpm) ? tracks[i].bpm : 0.0, i};
    }
    if (!std::is_sorted(sortedTempos.begin(), sortedTempos.end()))
      std::sort(sortedTempos.begin(), sortedTempos.end());
    for (std::size_t k = 0; k < tracks.size(); ++k)
      std::tie(tempos_[k], byTempo_[k]) = sortedTempos[k];
  }

  // The positions [first, second) in tempo order of the tempos from low to high.
  std::pair<std::size_t, std::size_t> window(double low, double high) const {
    const auto first = std::lower_bound(tempos_.begin(), tempos_.end(), std::max(low, 1e-9));
    const auto last = std::upper_bound(first, tempos_.end(), high);
    return {static_cast<std::size_t>(first - tempos_.begin()),
            static_cast<std::size_t>(last - tempos_.begin())};
  }

  // The index in tracks of the k-th track in tempo order.
  std::size_t track(std::size_t k) const { return byTempo_[k]; }

 private:
  std::vector<double> tempos_;
  std::vector<std::size_t> byTempo_;
};

// The fitting tracks of a segment that is not frozen, and their cost.
void collectFitting(const Segment& segment, std::span<const Track> tracks, const TempoIndex& index,
                    std::uint64_t seed, SegmentWork& work) {
  const TempoRange range = acceptedTempos(segment);
  const double low = range.low - kTempoSlack;
  const double high = range.high + kTempoSlack;
  const double noiseScale = seed == 0 ? 0.0 : std::max(segment.tolerance, 1.0);
  const auto plain = index.window(low, high);
  // Half time: twice the tempo in the window, unless the tempo itself is (a very wide ramp).
  auto half = index.window(low / 2, high / 2);
  half.second = std::min(half.second, plain.first);
  half.first = std::min(half.first, half.second);
  work.fitting.reserve((plain.second - plain.first) + (half.second - half.first));
  const auto add = [&](std::pair<std::size_t, std::size_t> tempoWindow, bool full) {
    for (std::size_t k = tempoWindow.first; k < tempoWindow.second; ++k) {
      const std::size_t i = index.track(k);
      const Track& track = tracks[i];
      if (track.seconds <= 0) {
        ++work.withoutLength;
        continue;
      }
      const double effective = full ? track.bpm : 2 * track.bpm;
      const double perSecond = distanceFromCadence(segment, effective) +
                               (full ? 0.0 : kHalfTimePenalty) +
                               noiseScale * seedNoise(seed, track.id);
      work.fitting.push_back({i, effective, !full, perSecond * track.seconds});
      work.fittingSeconds += track.seconds;
    }
  };
  add(plain, true);
  add(half, false);
}

// The segments that are not frozen, scarcest first: the least fitting time for each second the
// segment still needs.
std::vector<std::size_t> scarcestFirst(const Plan& plan, const std::vector<SegmentWork>& work) {
  std::vector<std::size_t> order;
  for (std::size_t s = 0; s < work.size(); ++s) {
    if (!work[s].frozen) order.push_back(s);
  }
  const auto plenty = [&](std::size_t s) {
    const std::int64_t need =
        std::max<std::int64_t>(plan.segments[s].seconds - work[s].keptSeconds, 1);
    return static_cast<double>(work[s].fittingSeconds) / static_cast<double>(need);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return plenty(a) < plenty(b); });
  return order;
}

// What a segment is filled from: the tracks it chose, and the pool it chose them from (read again
// when its artists are separated).
struct SegmentFill {
  std::vector<PlannedTrack> chosen;
  std::vector<Candidate> pool;
};

// Fills what the kept tracks leave of a segment from its cheapest usable fitting tracks, from a
// wider pool when the first cannot land; the chosen tracks are marked used.
SegmentFill fillSegment(const Segment& segment, SegmentWork& work, std::span<const Track> tracks,
                        const std::unordered_set<std::int64_t>& excluded, UsedTracks& used) {
  SegmentFill fill;
  if (work.keptSeconds >= segment.seconds ||
      landsWithin(0, segment.seconds - work.keptSeconds, segment.mayCut)) {
    return fill;
  }
  const int gap = static_cast<int>(segment.seconds - work.keptSeconds);
  CheapestFirst walk(work.fitting, tracks);
  const auto usable = [&](const Candidate& candidate) {
    const Track& track = tracks[candidate.track];
    return !excluded.contains(track.id) && !used.contains(track);
  };
  std::vector<Candidate> pool = walk.take(kPoolSize, usable);
  Choice choice = chooseSubset(pool, tracks, gap, segment.mayCut);
  if (!choice.lands && pool.size() == kPoolSize) {
    std::vector<Candidate> wide = pool;
    std::vector<Candidate> more = walk.take(kWidePoolSize - kPoolSize, usable);
    wide.insert(wide.end(), more.begin(), more.end());
    Choice wider = chooseSubset(wide, tracks, gap, segment.mayCut);
    if (wider.lands || wider.score < choice.score) {
      choice = std::move(wider);
      pool = std::move(wide);
    }
  }
  for (std::size_t k : choice.picked) {
    const Candidate& candidate = pool[k];
    used.add(tracks[candidate.track]);
    fill.chosen.push_back({candidate.track, candidate.effective, candidate.half, false});
  }
  fill.pool = std::move(pool);
  return fill;
}

// A segment's tracks in play order: kept ones first, then the chosen ones, with no artist
// following itself (previousArtist played before the segment) where the pool allows it (fill and
// used follow the trades); a ramp plays by tempo instead.
std::vector<PlannedTrack> segmentPlayOrder(const Segment& segment, const SegmentWork& work,
                                           SegmentFill& fill, std::span<const Track> tracks,
                                           const std::string& previousArtist,
                                           const std::unordered_set<std::int64_t>& excluded,
                                           UsedTracks& used) {
  if (segment.isRamp())
    return rampOrder(work.kept, fill.chosen, segment.cadenceTo > segment.cadenceFrom);
  std::vector<PlannedTrack> ordered = work.kept;
  const std::string before =
      ordered.empty() ? previousArtist : artistKey(tracks[ordered.back().track].artist);
  std::vector<PlannedTrack> added = orderByArtist(fill.chosen, tracks, before);
  const auto usable = [&](const Track& track) {
    return !excluded.contains(track.id) && !used.contains(track);
  };
  if (repeatsOf(added, tracks, before) > 0) {
    added = separateArtists(segment, work.keptSeconds, fill.chosen, fill.pool, tracks, before,
                            usable, used);
  }
  ordered.insert(ordered.end(), added.begin(), added.end());
  return ordered;
}

}  // namespace

Proposal planWorkout(const Plan& plan, std::span<const Track> tracks, const PlanRequest& request) {
  const std::size_t segmentCount = plan.segments.size();
  std::vector<SegmentWork> work = segmentWork(segmentCount, request);
  UsedTracks used;
  placeKeptTracks(plan, tracks, request, work, used);
  const std::unordered_set<std::int64_t> excluded(request.excluded.begin(), request.excluded.end());

  const TempoIndex index(tracks);
  for (std::size_t s = 0; s < segmentCount; ++s) {
    if (!work[s].frozen) collectFitting(plan.segments[s], tracks, index, request.seed, work[s]);
  }

  std::vector<SegmentFill> fills(segmentCount);
  for (std::size_t s : scarcestFirst(plan, work))
    fills[s] = fillSegment(plan.segments[s], work[s], tracks, excluded, used);

  // Play order, in plan order, so that each segment knows the artist that played before it.
  Proposal proposal;
  proposal.segments.resize(segmentCount);
  std::string previousArtist;
  for (std::size_t s = 0; s < segmentCount; ++s) {
    const Segment& segment = plan.segments[s];
    SegmentResult& result = proposal.segments[s];
    result.tracks =
        segmentPlayOrder(segment, work[s], fills[s], tracks, previousArtist, excluded, used);
    for (const PlannedTrack& planned : result.tracks)
      result.seconds += std::max(tracks[planned.track].seconds, 0);
    result.withinWindow = fillsSegment(segment, result.seconds);
    if (!result.withinWindow) {
      const Shortfall shortfall = shortfallOf(work[s], result, tracks, used, excluded);
      result.reason = reasonFor(segment, work[s], shortfall, result.seconds);
    }
    if (!result.tracks.empty())
      previousArtist = artistKey(tracks[result.tracks.back().track].artist);
  }
  return proposal;
}

}  // namespace pulsewright::workout
