// The planner on small libraries whose best answer is known.

#include "workout/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

namespace pulsewright::workout {
namespace {

// Artist, path and song are made from the id, so two tracks never clash by accident: a test that
// wants a shared artist, file or song has to set it.
Track track(std::int64_t id, double bpm, int seconds, std::string artist = "") {
  Track t;
  t.id = id;
  t.bpm = bpm;
  t.seconds = seconds;
  t.artist = artist.empty() ? "Artist " + std::to_string(id) : std::move(artist);
  t.title = "Title " + std::to_string(id);
  t.path = "/music/" + std::to_string(id) + ".mp3";
  t.song = "song" + std::to_string(id);
  return t;
}

// PlannedTrack::track is an index into the vector that was planned on, not an id, so the same
// vector in the same order must be passed here. The ids come back in play order.
std::vector<std::int64_t> idsOf(const SegmentResult& segment, const std::vector<Track>& tracks) {
  std::vector<std::int64_t> ids;
  for (const PlannedTrack& planned : segment.tracks) ids.push_back(tracks[planned.track].id);
  return ids;
}

// For tests where the chosen set matters and the play order does not.
std::vector<std::int64_t> sorted(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// One segment, a small library, the set the planner must choose (in any order).
struct BestCase {
  // Shown by SCOPED_TRACE when the case fails.
  const char* name;
  const char* plan;
  std::vector<Track> tracks;
  // Ids in ascending order, as they are compared with a sorted list.
  std::vector<std::int64_t> best;
  // Stands for two things at once: the segment is within its window, and it gives no reason for
  // falling short.
  bool filled;
};

TEST(Planner, ChoosesTheKnownBestSetForEachSmallLibrary) {
  // At 170 the default tolerance accepts 168 to 172, or 84 to 86 at half time, and a set may miss
  // the length by 15 s. In the case of the closer tempos that miss, 400 + 400 is 800 s and 400 +
  // 300 is 700 s, while 290 + 300 is 590 s, only 10 s short of 600, so the two tracks at 171.5
  // win.
  const BestCase cases[] = {
      {"two tracks add up exactly; the one off tempo and the one too slow stay out",
       "10:00 at 170",
       {track(1, 170, 300), track(2, 170, 300), track(3, 171, 240), track(4, 150, 600)},
       {1, 2},
       true},
      {"the closest tempos win",
       "10:00 at 170",
       {track(1, 168, 300), track(2, 172, 300), track(3, 170, 300), track(4, 169.5, 300),
        track(5, 170, 300)},
       {3, 5},
       true},
      {"only half-time tracks: they fill the segment",
       "10:00 at 170",
       {track(1, 85, 300), track(2, 84.5, 300), track(3, 60, 300)},
       {1, 2},
       true},
      {"a full-time track beats a half-time one at the same step rate",
       "5:00 at 170",
       {track(1, 85, 300), track(2, 170, 300)},
       {2},
       true},
      {"within 15 s beats closer tempo that misses",
       "10:00 at 170",
       {track(1, 170, 400), track(2, 170, 400), track(3, 171.5, 290), track(4, 171.5, 300)},
       {3, 4},
       true},
      {"a tie goes to the lower id",
       "5:00 at 170",
       {track(7, 170, 300), track(3, 170, 300)},
       {3},
       true},
      {"one very long track does not fit a short segment",
       "5:00 at 170",
       {track(1, 170, 1800)},
       {},
       false},
      {"one very long track fills a segment that may end mid-track",
       "5:00 at 170 cut",
       {track(1, 170, 1800)},
       {1},
       true},
      {"the tolerance edge is inside",
       "5:00 at 170 \xC2\xB1"
       "3",
       {track(1, 173, 300), track(2, 173.5, 300)},
       {1},
       true},
      {"a tempo that is no number is no tempo",
       "5:00 at 170",
       {track(1, std::numeric_limits<double>::quiet_NaN(), 300),
        track(2, std::numeric_limits<double>::infinity(), 300), track(3, 170, 300)},
       {3},
       true},
      {"no fitting track at all",
       "5:00 at 170",
       {track(1, 120, 300), track(2, 100, 300)},
       {},
       false},
      {"a track without a length is never chosen",
       "5:00 at 170",
       {track(1, 170, 0), track(2, 171, 300)},
       {2},
       true},
      {"a track of absurd length is passed over",
       "5:00 at 170",
       {track(1, 170, 2147483647), track(2, 171, 300)},
       {2},
       true},
      {"a track of absurd length fills a segment that may be cut",
       "5:00 at 170 cut",
       {track(1, 170, 2147483647)},
       {1},
       true},
  };
  for (const BestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan plan = parsePlan(c.plan);
    const Proposal proposal = planWorkout(plan, c.tracks, {});
    // The checks below index the first segment, so a wrong count has to end the test here.
    ASSERT_EQ(proposal.segments.size(), 1u);
    EXPECT_EQ(sorted(idsOf(proposal.segments[0], c.tracks)), c.best);
    EXPECT_EQ(proposal.segments[0].withinWindow, c.filled);
    EXPECT_EQ(proposal.segments[0].reason.empty(), c.filled) << proposal.segments[0].reason;
  }
}

// A track at 85 is stepped to at 170, twice its own tempo, and it is that doubled tempo which
// effectiveBpm must report.
TEST(Planner, HalfTimeTracksAreMarkedWithTheTempoStepped) {
  const std::vector<Track> tracks{track(1, 85, 300)};
  const Proposal proposal = planWorkout(parsePlan("5:00 at 170"), tracks, {});
  ASSERT_EQ(proposal.segments[0].tracks.size(), 1u);
  EXPECT_TRUE(proposal.segments[0].tracks[0].halfTime);
  EXPECT_DOUBLE_EQ(proposal.segments[0].tracks[0].effectiveBpm, 170);
}

TEST(Planner, AnUnfillableSegmentSaysWhyInThePlainestTerms) {
  struct Case {
    const char* plan;
    std::vector<Track> tracks;
    const char* reason;
  };
  // In the first case the tracks in range run 240 + 220 + 220 = 680 s, or 11:20, which is 40 s
  // short of 12:00 even with all of them used. In the third there is more than enough music, but
  // the 30-minute track overshoots, so the closest set is the empty one at 0:00.
  const Case cases[] = {
      {"12:00 at 178",
       {track(1, 176, 240), track(2, 180, 220), track(3, 178, 220), track(4, 150, 900)},
       "only 3 tracks between 176 and 180 BPM (or 88 and 90, half time): 11:20 of 12:00"},
      {"5:00 at 178",
       {track(4, 150, 900)},
       "no tracks between 176 and 180 BPM (or 88 and 90, half time): 0:00 of 5:00"},
      {"5:00 at 170",
       {track(1, 170, 1800)},
       "no set of the 1 track between 168 and 172 BPM (or 84 and 86, half time) adds up to within 15 s of 5:00; "
       "the closest runs 0:00"},
      {"5:00 at 170, 5:00 at 170",
       {track(1, 170, 300)},
       "no tracks between 168 and 172 BPM (or 84 and 86, half time); 1 more is used by other segments: 0:00 of 5:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    const Proposal proposal = planWorkout(parsePlan(c.plan), c.tracks, {});
    // The last segment is the one checked: in the plan with two equal segments the first takes the
    // only track, and the second must count it as used elsewhere.
    EXPECT_EQ(proposal.segments.back().reason, c.reason);
    EXPECT_FALSE(proposal.segments.back().withinWindow);
  }
}

TEST(Planner, NoTrackTwiceNotEvenTwoRowsOfOneFileOrOneSong) {
  std::vector<Track> tracks{track(1, 170, 300), track(2, 170, 300), track(3, 170, 300),
                            track(4, 170, 300)};
  tracks[1].path = tracks[0].path;  // the same file, added twice
  tracks[3].song = tracks[2].song;  // the same song in two files
  // Four segments compete for four rows that amount to two different tracks, so two segments stay
  // empty. Of each pair the lower id is used, 1 for the shared file and 3 for the shared song.
  const Proposal proposal = planWorkout(parsePlan("4 x (5:00 at 170)"), tracks, {});
  std::vector<std::int64_t> all;
  for (const SegmentResult& segment : proposal.segments) {
    for (std::int64_t id : idsOf(segment, tracks)) all.push_back(id);
  }
  EXPECT_EQ(sorted(all), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(std::count_if(proposal.segments.begin(), proposal.segments.end(),
                          [](const SegmentResult& s) { return s.withinWindow; }),
            2);
}

TEST(Planner, TheSameArtistDoesNotPlayTwiceInARowWhereTheLibraryAllowsIt) {
  struct Case {
    const char* plan;
    std::vector<Track> tracks;
    std::vector<std::string> artists;  // the artists in play order
  };
  // In the 25-minute case A has three of the five tracks, so places one, three and five are the
  // only ones that keep them apart. In the case of the near set, A and B run 590 s, within the 15
  // s allowed, and are taken over the two A tracks that make exactly 600.
  const Case cases[] = {
      {"15:00 at 170",
       {track(1, 170, 300, "A"), track(2, 170, 300, "A"), track(3, 170, 300, "B")},
       {"A", "B", "A"}},
      {"25:00 at 170",
       {track(1, 170, 300, "A"), track(2, 170, 300, "A"), track(3, 170, 300, "A"),
        track(4, 170, 300, "B"), track(5, 170, 300, "b ")},
       {"A", "B", "A", "b ", "A"}},
      // Across the boundary: the second segment does not start with the artist that ended the first.
      {"5:00 at 150, 10:00 at 170",
       {track(1, 150, 300, "A"), track(2, 170, 300, "A"), track(3, 170, 300, "B")},
       {"A", "B", "A"}},
      // The best set has one artist twice; a near one by another artist takes a place.
      {"10:00 at 170",
       {track(1, 170, 300, "A"), track(2, 170, 300, "A"), track(3, 171, 290, "B")},
       {"A", "B"}},
      // Not possible: the library has one artist only.
      {"10:00 at 170", {track(1, 170, 300, "A"), track(2, 170, 300, "A")}, {"A", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    const Proposal proposal = planWorkout(parsePlan(c.plan), c.tracks, {});
    std::vector<std::string> artists;
    for (const SegmentResult& segment : proposal.segments) {
      // Keeping artists apart must not cost a segment its length: with a single artist in the
      // library, the repeat is accepted and the segment still fills.
      EXPECT_TRUE(segment.withinWindow) << segment.reason;
      for (const PlannedTrack& planned : segment.tracks)
        artists.push_back(c.tracks[planned.track].artist);
    }
    EXPECT_EQ(artists, c.artists);
  }
}

TEST(Planner, ARampPlaysItsTracksInTempoOrder) {
  // The plan of 13:20 is 800 s, so all four tracks of 200 s are needed and only their order is in
  // question. Track 4 counts as 160 at half time and ties with track 3; the lower id goes first
  // whether the ramp rises or falls.
  const std::vector<Track> tracks{track(1, 170, 200), track(2, 150, 200), track(3, 160, 200),
                                  track(4, 80, 200)};
  const Proposal up = planWorkout(parsePlan("13:20 at 150-170"), tracks, {});
  EXPECT_EQ(idsOf(up.segments[0], tracks), (std::vector<std::int64_t>{2, 3, 4, 1}));
  const Proposal down = planWorkout(parsePlan("13:20 at 170 to 150"), tracks, {});
  EXPECT_EQ(idsOf(down.segments[0], tracks), (std::vector<std::int64_t>{1, 3, 4, 2}));
  // Kept tracks keep the runner's order, even against the ramp; the others fall in around them.
  PlanRequest request;
  // Each pair is a segment's index, counted from 0, and a track's id. Track 1 at 170 is kept ahead
  // of track 2 at 150, the reverse of this rising ramp, and the two tracks at 160 go in front of
  // both.
  request.kept = {{0, 1}, {0, 2}};
  const Proposal kept = planWorkout(parsePlan("13:20 at 150-170"), tracks, request);
  EXPECT_EQ(idsOf(kept.segments[0], tracks), (std::vector<std::int64_t>{3, 4, 1, 2}));
  // A single kept track sets no order against another, so the plain tempo order comes back.
  request.kept = {{0, 3}};
  const Proposal one = planWorkout(parsePlan("13:20 at 150-170"), tracks, request);
  EXPECT_EQ(idsOf(one.segments[0], tracks), (std::vector<std::int64_t>{2, 3, 4, 1}));
}

TEST(Planner, TheScarcerSegmentGetsTheTrackBothCouldUse) {
  // Segment 0 accepts 160..180 and would like 176 best; segment 1 accepts only 176..180.
  const std::vector<Track> tracks{track(1, 176, 300), track(2, 162, 300)};
  // The literal is split before the 10 because a hex escape takes in all the hex digits that
  // follow it, and the digits would become part of \xB1.
  const Proposal proposal = planWorkout(parsePlan("5:00 at 170 \xC2\xB1"
                                                  "10, 5:00 at 178"),
                                        tracks, {});
  // For segment 0, 176 is 6 away from 170 and 162 is 8 away. Filling it first with the closer
  // track would leave segment 1 with 162, which it cannot accept.
  EXPECT_EQ(idsOf(proposal.segments[0], tracks), std::vector<std::int64_t>{2});
  EXPECT_EQ(idsOf(proposal.segments[1], tracks), std::vector<std::int64_t>{1});
}

TEST(Planner, KeptTracksStayAndTheRestIsFilledAroundThem) {
  const std::vector<Track> tracks{track(1, 170, 300), track(2, 170, 300), track(3, 171, 300),
                                  track(4, 120, 300)};
  PlanRequest request;
  request.kept = {{0, 4}, {1, 3}};  // 4 does not fit: kept all the same, at its own tempo
  const Proposal proposal = planWorkout(parsePlan("10:00 at 170, 10:00 at 170"), tracks, request);
  // Each kept track fills half of its ten minutes. Tracks 1 and 2 are equally good for the other
  // halves, and the lower id goes to the earlier segment.
  EXPECT_EQ(idsOf(proposal.segments[0], tracks), (std::vector<std::int64_t>{4, 1}));
  EXPECT_EQ(idsOf(proposal.segments[1], tracks), (std::vector<std::int64_t>{3, 2}));
  EXPECT_TRUE(proposal.segments[0].tracks[0].kept);
  EXPECT_FALSE(proposal.segments[0].tracks[1].kept);
  // The kept track is outside the range at 170 even when doubled, so it is reported at its own 120
  // and not at the segment's cadence.
  EXPECT_DOUBLE_EQ(proposal.segments[0].tracks[0].effectiveBpm, 120);
}

TEST(Planner, ASwapBringsTheNextBestTrackAndLeavesTheRestAlone) {
  const std::vector<Track> tracks{track(1, 170, 300), track(2, 170.5, 300), track(3, 171, 300),
                                  track(4, 172, 300), track(5, 150, 300)};
  const Plan plan = parsePlan("5:00 at 150, 10:00 at 170");
  const Proposal first = planWorkout(plan, tracks, {});
  ASSERT_EQ(sorted(idsOf(first.segments[1], tracks)), (std::vector<std::int64_t>{1, 2}));
  // Swap track 1: keep 5 and 2, freeze segment 0, exclude 1.
  PlanRequest swap;
  // A swap is an ordinary planning call on the same plan: the tracks that stay are kept, the other
  // segments are frozen, and the track to replace is excluded. Track 3 at 171 is then the closest
  // one left to join track 2.
  swap.kept = {{0, 5}, {1, 2}};
  swap.frozen = {0};
  swap.excluded = {1};
  const Proposal swapped = planWorkout(plan, tracks, swap);
  EXPECT_EQ(idsOf(swapped.segments[0], tracks), std::vector<std::int64_t>{5});
  EXPECT_EQ(idsOf(swapped.segments[1], tracks), (std::vector<std::int64_t>{2, 3}));
  // And again: the one after that.
  swap.excluded = {1, 3};
  const Proposal again = planWorkout(plan, tracks, swap);
  EXPECT_EQ(idsOf(again.segments[1], tracks), (std::vector<std::int64_t>{2, 4}));
}

TEST(Planner, KeptTracksOfAbsurdLengthAreAddedUpWithoutOverflow) {
  const std::vector<Track> tracks{track(1, 170, 2147483647), track(2, 170, 2147483647),
                                  track(3, 170, 300)};
  PlanRequest request;
  request.kept = {{0, 1}, {0, 2}};
  const Proposal proposal = planWorkout(parsePlan("5:00 at 170"), tracks, request);
  // The sum is 4294967294 s, beyond a signed 32-bit integer, so the expected value is widened
  // before it is doubled. The reason shows the same sum: 1193046 hours take 4294965600 s, and the
  // 1694 s left are 28:14.
  EXPECT_EQ(proposal.segments[0].seconds, 2 * std::int64_t{2147483647});
  // Track 3 would match the segment's length exactly by itself, but nothing may be added to kept
  // tracks that already run over.
  EXPECT_EQ(proposal.segments[0].tracks.size(), 2u);
  EXPECT_EQ(proposal.segments[0].reason, "the kept tracks already run 1193046:28:14 of 5:00");
}

TEST(Planner, AFrozenSegmentGetsOnlyItsKeptTracks) {
  const std::vector<Track> tracks{track(1, 170, 200), track(2, 170, 300)};
  PlanRequest request;
  request.kept = {{0, 1}};
  request.frozen = {0};
  // Track 2 is on tempo and free, yet a frozen segment takes nothing beyond its kept tracks. The
  // 200 s placed are reported as 3:20, in a wording of its own that does not blame the library.
  const Proposal proposal = planWorkout(parsePlan("5:00 at 170"), tracks, request);
  EXPECT_EQ(idsOf(proposal.segments[0], tracks), std::vector<std::int64_t>{1});
  EXPECT_EQ(proposal.segments[0].reason, "the tracks placed here run 3:20 of 5:00");
}

// A library with many equally good tracks, so that a seed has room to choose.
std::vector<Track> plentiful() {
  std::vector<Track> tracks;
  // Tempos run from 168 to 172, all inside the default range at 170, and lengths from 180 to 359
  // s. As 37 and 180 share no factor, the 60 lengths all differ: track 1 runs 217 s at 169, track
  // 5 runs 185 s at 168.
  for (int i = 1; i <= 60; ++i) tracks.push_back(track(i, 168 + (i % 5), 180 + (i * 37) % 180));
  return tracks;
}

TEST(Planner, TheSameSeedGivesTheSameMixAndOtherSeedsOtherFittingMixes) {
  const std::vector<Track> tracks = plentiful();
  const Plan plan = parsePlan("10:00 at 170, 12:00 at 170");
  std::set<std::vector<std::int64_t>> mixes;
  for (std::uint64_t seed : {0u, 1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    PlanRequest request;
    request.seed = seed;
    const Proposal a = planWorkout(plan, tracks, request);
    const Proposal b = planWorkout(plan, tracks, request);
    // The ids of both segments are joined in play order, so the same tracks in another order count
    // as another mix.
    std::vector<std::int64_t> ids;
    for (std::size_t s = 0; s < 2; ++s) {
      EXPECT_EQ(idsOf(a.segments[s], tracks), idsOf(b.segments[s], tracks));
      EXPECT_TRUE(a.segments[s].withinWindow) << a.segments[s].reason;
      for (std::int64_t id : idsOf(a.segments[s], tracks)) ids.push_back(id);
    }
    mixes.insert(ids);
  }
  // Six seeds are tried, and one coincidence between two of them is allowed.
  EXPECT_GE(mixes.size(), 5u);
}

TEST(Planner, TheOrderOfTheLibraryDoesNotChangeTheProposal) {
  std::vector<Track> tracks = plentiful();
  const Plan plan = parsePlan("10:00 at 170, 12:00 at 168-172");
  PlanRequest request;
  // With a seed set, the seeded choice is covered too: it must not hang on a track's position in
  // the vector.
  request.seed = 9;
  const Proposal forward = planWorkout(plan, tracks, request);
  std::vector<std::vector<std::int64_t>> before;
  // The ids are taken before the vector is reversed, because the proposal holds indexes: read
  // afterwards, they would point at other tracks.
  for (const SegmentResult& s : forward.segments) before.push_back(idsOf(s, tracks));
  std::reverse(tracks.begin(), tracks.end());
  const Proposal backward = planWorkout(plan, tracks, request);
  std::vector<std::vector<std::int64_t>> after;
  for (const SegmentResult& s : backward.segments) after.push_back(idsOf(s, tracks));
  EXPECT_EQ(before, after);
}

TEST(Planner, AStretchLimitWidensEachSegmentJustSoFarThatEveryTrackInsideStaysWithinIt) {
  const Plan plan = parsePlan("10:00 at 170, 5:00 at 150-160 ±15, 2:00 at 180 ±1");
  // A limit of 0 must hand back an equal plan, with no tolerance touched.
  EXPECT_EQ(stretchablePlan(plan, 0.0), plan);
  const Plan widened = stretchablePlan(plan, 0.08);
  // The slowest track that reaches 170 when sped up by 8% has 170 / 1.08 = 157.41, which is 12.59
  // below the cadence. The low edge sets the limit: a track 12.59 above, at 182.59, needs slowing
  // by only 6.9%.
  EXPECT_NEAR(widened.segments[0].tolerance, 170 * 0.08 / 1.08, 1e-9);
  EXPECT_EQ(widened.segments[1].tolerance, 15.0);  // never narrowed
  for (const Segment& segment : widened.segments) {
    SCOPED_TRACE(formatSegment(segment));
    const TempoRange range = acceptedTempos(segment);
    // This segment's own tolerance already goes past the limit: a track at 135 would need 11% to
    // reach 150. It is left as the plan has it, so the bounds below do not apply.
    if (segment.tolerance == 15.0) continue;
    // The edges need no more than the limit to reach the cadence.
    EXPECT_LE(segment.lowCadence() / range.low - 1.0, 0.08 + 1e-9);
    EXPECT_LE(1.0 - segment.highCadence() / range.high, 0.08 + 1e-9);
  }
  // The same sum gives 300 * 0.5 / 1.5 = 100 here, and the result must be kMaxTolerance.
  EXPECT_EQ(stretchablePlan(parsePlan("1:00 at 300"), 0.5).segments[0].tolerance, kMaxTolerance);
}

TEST(Planner, StretchingFillsASegmentThatTracksOffTheCadenceCouldNot) {
  const Plan plan = parsePlan("10:00 at 170");
  // Tracks 1 and 2 lie 8 to either side of 170, outside the default 2 but inside the 12.59 that a
  // limit of 8% gives, and together they run exactly 600 s. Track 3 at 150 stays outside even
  // then.
  const std::vector<Track> tracks{track(1, 162, 300), track(2, 178, 300), track(3, 150, 300)};
  // The unwidened plan is tried first, to show that it is the stretch limit that makes the
  // difference.
  EXPECT_FALSE(planWorkout(plan, tracks, {}).segments[0].withinWindow);
  const Proposal stretched = planWorkout(stretchablePlan(plan, 0.08), tracks, {});
  EXPECT_TRUE(stretched.segments[0].withinWindow);
  EXPECT_EQ(sorted(idsOf(stretched.segments[0], tracks)), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace pulsewright::workout
