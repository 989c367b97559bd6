#pragma once
// A workout plan: segments of running time, each at a cadence in steps per minute, read from and
// written to the runner's own text.
//
// Plan text (blanks are free, letters may be in any case):
//   plan      := item { "," item }
//   item      := segment | repeat
//   repeat    := COUNT ("x" | "×" | "*") "(" item { "," item } ")"       COUNT 1..50, may nest
//   segment   := DURATION "at" CADENCE [ ("-" | "to") CADENCE ] [ TOLERANCE ] [ "cut" ]
//   DURATION  := M ":" SS | H ":" MM ":" SS | N "min" | N "m" | N "s" | N "sec"
//   TOLERANCE := ("±" | "+-" | "+/-") NUMBER                           steps per minute
// e.g. "5:00 at 150, 20:00 at 170 ±3, 6 x (2:00 at 178 cut, 1:30 at 150 cut), 5:00 at 160-140".
//
// A cadence pair ("150-160", "160 to 140") is a ramp: the tempos rise or fall through the segment
// (a warm-up, a cool-down). The tolerance is how far a track's tempo (or twice its tempo, for a
// half-time track) may lie outside the cadence, inclusive; it defaults to kDefaultTolerance.
// "cut" lets the segment end in the middle of its last track: the tracks must then cover the
// segment's time, and what runs over is cut, not counted.
//
// Limits (a plan outside them is refused with a PlanError that names the piece): durations
// 1 s..6 h, cadences 40..300, tolerances 0..30, at most kMaxSegments segments once repeats are
// written out, and a total of at most 24 h. The text itself is at most kMaxPlanTextBytes long and
// nests repeats at most kMaxRepeatNesting deep: the reader descends once per level.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pulsewright::workout {

inline constexpr double kDefaultTolerance = 2.0;  // steps per minute, as matching's smallest
inline constexpr double kMinCadence = 40.0;
inline constexpr double kMaxCadence = 300.0;
inline constexpr double kMaxTolerance = 30.0;
inline constexpr int kMaxSegmentSeconds = 6 * 3600;
inline constexpr int kMaxPlanSeconds = 24 * 3600;
inline constexpr int kMaxRepeat = 50;
inline constexpr std::size_t kMaxSegments = 200;
inline constexpr std::size_t kMaxPlanTextBytes = 64 * 1024;
inline constexpr int kMaxRepeatNesting = 20;

struct Segment {
  int seconds = 0;           // planned running time
  double cadenceFrom = 0.0;  // steps per minute at the start
  double cadenceTo = 0.0;    // at the end; equal to cadenceFrom for a steady segment
  double tolerance = kDefaultTolerance;
  bool mayCut = false;  // the last track may run past the segment's end

  bool isRamp() const { return cadenceFrom != cadenceTo; }
  double lowCadence() const { return cadenceFrom < cadenceTo ? cadenceFrom : cadenceTo; }
  double highCadence() const { return cadenceFrom < cadenceTo ? cadenceTo : cadenceFrom; }
  bool operator==(const Segment&) const = default;
};

struct Plan {
  std::vector<Segment> segments;  // repeats written out, in running order
  int totalSeconds() const;
  bool operator==(const Plan&) const = default;
};

// Bad plan text. The message says what was expected and where ("segment 2 (\"20:00 a 170\"): ...").
class PlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads plan text; raises PlanError. Empty text is an error (a plan needs a segment).
Plan parsePlan(std::string_view text);

// The plan as text that parsePlan reads back to an equal plan, repeats written out
// ("5:00 at 150, 20:00 at 170 ±3, 2:00 at 178 cut").
std::string formatPlan(const Plan& plan);
std::string formatSegment(const Segment& segment);

// "m:ss", or "h:mm:ss" from an hour up; negative values get a "-".
std::string formatClock(std::int64_t seconds);

// A cadence or tempo for the runner: whole numbers without decimals, others with up to two
// ("170", "172.5").
std::string formatTempo(double value);

}  // namespace pulsewright::workout
