/*
 * Reads plan text into segments and writes segments back as text. parsePlan runs a PlanReader once
 * over the text: readItems, readItem and readSegment descend through the grammar sharing one
 * reading position, and repeats are written out on the way, so the plan is a flat list. A failed
 * take or takeWord leaves the position where it was, which lets the reader try alternatives in
 * turn; an error raises PlanError and the partial plan is dropped. The format functions write the
 * same notation.
 */
#include "workout/workout_plan.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pulsewright::workout {

namespace {

constexpr std::string_view kPlusMinus = "\xC2\xB1";  // "±" in UTF-8
constexpr std::string_view kTimes = "\xC3\x97";      // "×" in UTF-8

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A recursive-descent reader over the plan text. Every error names what was expected and shows
// the text where reading stopped.
class PlanReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit PlanReader(std::string_view text) : text_(text) {}

  Plan read() {
    Plan plan;
    if (text_.size() > kMaxPlanTextBytes) {
      throw PlanError("the plan text is " + std::to_string(text_.size()) +
                      " bytes long, more than " + std::to_string(kMaxPlanTextBytes));
    }
    skipBlanks();
    if (atEnd())
      throw PlanError("the plan is empty: give at least one segment, e.g. \"20:00 at 170\"");
    readItems(plan.segments);
    skipBlanks();
    if (!atEnd()) fail("expected \",\" between segments");
    // Checked once repeats are written out. The sum fits an int: at most 200 segments of 21600 s
    // make 4,320,000 s.
    if (plan.totalSeconds() > kMaxPlanSeconds) {
      throw PlanError("the plan runs " + formatClock(plan.totalSeconds()) + ", more than " +
                      formatClock(kMaxPlanSeconds));
    }
    return plan;
  }

 private:
  // Serves both the whole plan and the body of a repeat. It stops at the first thing that is not a
  // comma and leaves it to the caller, which wants the end of the text or a ")".
  void readItems(std::vector<Segment>& out) {
    for (;;) {
      readItem(out);
      skipBlanks();
      if (!take(",")) return;
    }
  }

  void readItem(std::vector<Segment>& out) {
    skipBlanks();
    const std::size_t start = position_;
    // A leading number may open a repeat or a duration, so it is first read as a count. When no
    // repeat sign follows, the position goes back and the segment is read afresh: "20:00 at 170"
    // gives 20, meets ":" and rewinds.
    const double count = readNumber("a duration or a repeat such as \"6 x (...)\"");
    skipBlanks();
    if (takeWord("x") || take(kTimes) || take("*")) {
      if (count != std::floor(count) || count < 1 || count > kMaxRepeat) {
        position_ = start;
        fail("a repeat count must be a whole number from 1 to " + std::to_string(kMaxRepeat));
      }
      skipBlanks();
      if (!take("(")) fail("expected \"(\" after the repeat count");
      // Tested before descending, which bounds the recursion. nesting_ is 0 outside any repeat, so
      // 20 levels pass and the 21st is refused.
      if (nesting_ >= kMaxRepeatNesting) {
        position_ = start;
        fail("repeats nest at most " + std::to_string(kMaxRepeatNesting) + " deep");
      }
      std::vector<Segment> body;
      ++nesting_;
      readItems(body);
      --nesting_;
      skipBlanks();
      if (!take(")")) fail("expected \")\" to close the repeat");
      for (int i = 0; i < static_cast<int>(count); ++i) {
        for (const Segment& segment : body) append(out, segment);
      }
      return;
    }
    position_ = start;
    append(out, readSegment());
  }

  void append(std::vector<Segment>& out, const Segment& segment) {
    // Tested for each segment added, so repeats cannot grow the list past the limit: 50 times a
    // body of 5 raises at the 201st segment instead of building 250.
    if (out.size() >= kMaxSegments) {
      throw PlanError("the plan has more than " + std::to_string(kMaxSegments) + " segments");
    }
    out.push_back(segment);
  }

  Segment readSegment() {
    Segment segment;
    segment.seconds = readDuration();
    skipBlanks();
    if (!takeWord("at")) fail("expected \"at\" and a cadence after the duration");
    segment.cadenceFrom = readCadence();
    // A steady segment needs both ends equal, since isRamp compares them; a second cadence, if
    // given, then replaces this one.
    segment.cadenceTo = segment.cadenceFrom;
    skipBlanks();
    if (take("-") || takeWord("to")) segment.cadenceTo = readCadence();
    skipBlanks();
    if (take(kPlusMinus) || take("+/-") || take("+-")) {
      skipBlanks();
      const std::size_t at = position_;
      segment.tolerance = readNumber("a tolerance in steps per minute");
      if (segment.tolerance < 0 || segment.tolerance > kMaxTolerance) {
        // Going back to the start of the number makes the message show the refused value rather
        // than the text after it.
        position_ = at;
        fail("a tolerance must lie between 0 and " +
             std::to_string(static_cast<int>(kMaxTolerance)));
      }
    }
    skipBlanks();
    if (takeWord("cut")) segment.mayCut = true;
    return segment;
  }

  double readCadence() {
    skipBlanks();
    const std::size_t at = position_;
    const double cadence = readNumber("a cadence in steps per minute");
    if (cadence < kMinCadence || cadence > kMaxCadence) {
      position_ = at;
      fail("a cadence must lie between 40 and 300 steps per minute");
    }
    return cadence;
  }

  // "m:ss", "h:mm:ss", "N min", "N m", "N s", "N sec".
  int readDuration() {
    skipBlanks();
    const std::size_t at = position_;
    const long first = readWhole("a duration such as \"5:00\"");
    long seconds = 0;
    // One colon means minutes and seconds, two mean hours first: "1:30" is 90 s and "1:30:00" is
    // 5400 s. The first number is not held to 59, so "90:00" is 5400 s too.
    if (take(":")) {
      const long second = readTwoDigits();
      if (take(":")) {
        const long third = readTwoDigits();
        if (second > 59) fail("minutes after the hours must be 00 to 59");
        seconds = first * 3600 + second * 60 + third;
      } else {
        seconds = first * 60 + second;
      }
    } else {
      skipBlanks();
      if (takeWord("min") || takeWord("m")) {
        seconds = first * 60;
      } else if (takeWord("sec") || takeWord("s")) {
        seconds = first;
      } else {
        fail("expected a duration such as \"5:00\", \"90 s\" or \"5 min\"");
      }
    }
    if (seconds < 1 || seconds > kMaxSegmentSeconds) {
      position_ = at;
      fail("a segment lasts from 0:01 to " + formatClock(kMaxSegmentSeconds));
    }
    return static_cast<int>(seconds);
  }

  long readTwoDigits() {
    // A third digit is refused, so "5:000" is not read as 5:00 with a stray 0 behind it.
    if (position_ + 2 > text_.size() || !isDigit(text_[position_]) ||
        !isDigit(text_[position_ + 1]) ||
        (position_ + 2 < text_.size() && isDigit(text_[position_ + 2]))) {
      fail("expected two digits of seconds (or minutes) after \":\"");
    }
    const long value = (text_[position_] - '0') * 10 + (text_[position_ + 1] - '0');
    if (value > 59) fail("seconds (and minutes after the hours) run from 00 to 59");
    position_ += 2;
    return value;
  }

  long readWhole(const std::string& what) {
    std::size_t end = position_;
    while (end < text_.size() && isDigit(text_[end]) && end - position_ < 7) ++end;
    if (end == position_) fail("expected " + what);
    // A digit still waiting after seven means a longer number, which must not be read as its first
    // seven digits.
    if (end < text_.size() && isDigit(text_[end])) fail("the number is too large");
    long value = 0;
    std::from_chars(text_.data() + position_, text_.data() + end, value);
    position_ = end;
    return value;
  }

  double readNumber(const std::string& what) {
    skipBlanks();
    double value = 0;
    const char* begin = text_.data() + position_;
    const char* end = text_.data() + text_.size();
    // Only plain decimals: no sign, no exponent, no "inf" or "nan".
    const char* stop = begin;
    while (stop < end && (isDigit(*stop) || *stop == '.')) ++stop;
    const auto result = std::from_chars(begin, stop, value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr == begin) fail("expected " + what);
    // Moves by what from_chars used, not by what the scan covered: "1.2.3" reads as 1.2 and leaves
    // ".3" for the next step to refuse.
    position_ += static_cast<std::size_t>(result.ptr - begin);
    return value;
  }

  void skipBlanks() {
    while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
  }
  bool atEnd() const { return position_ >= text_.size(); }

  bool take(std::string_view token) {
    // position_ never passes the end of the text, so substr does not throw; at the end it is empty
    // and matches no token.
    if (text_.substr(position_, token.size()) != token) return false;
    position_ += token.size();
    return true;
  }

  // A word, in any case, not followed by another letter ("m" does not take "min"; "x(" and
  // "at170" are fine).
  bool takeWord(std::string_view word) {
    if (position_ + word.size() > text_.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      // Only the text is lowered, so callers must give the word in lower case.
      if (lower(text_[position_ + i]) != word[i]) return false;
    }
    const std::size_t after = position_ + word.size();
    if (after < text_.size()) {
      const char next = lower(text_[after]);
      if (next >= 'a' && next <= 'z') return false;
    }
    position_ = after;
    return true;
  }

  [[noreturn]] void fail(const std::string& message) const {
    std::string near(text_.substr(position_, 24));
    if (position_ + 24 < text_.size()) near += "...";
    throw PlanError(message +
                    (atEnd() ? std::string(" at the end of the plan") : " near \"" + near + "\""));
  }

  std::string_view text_;
  std::size_t position_ = 0;
  int nesting_ = 0;  // repeats open around the reading position
};

}  // namespace

std::string formatTempo(double value) {
  char buffer[32];
  // Whole values print without decimals; 172.5 prints as "172.50" and then loses its last zero.
  if (value == std::floor(value)) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string text(buffer);
    while (text.back() == '0') text.pop_back();
    return text;
  }
  return buffer;
}

int Plan::totalSeconds() const {
  int total = 0;
  for (const Segment& segment : segments) total += segment.seconds;
  return total;
}

Plan parsePlan(std::string_view text) { return PlanReader(text).read(); }

std::string formatClock(std::int64_t seconds) {
  const bool negative = seconds < 0;
  const long long total = negative ? -static_cast<long long>(seconds) : seconds;
  char buffer[32];
  // 3725 s gives "1:02:05" and 90 s gives "1:30", both forms that readDuration takes.
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%s%lld:%02lld:%02lld", negative ? "-" : "", total / 3600,
                  (total / 60) % 60, total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%s%lld:%02lld", negative ? "-" : "", total / 60,
                  total % 60);
  }
  return buffer;
}

std::string formatSegment(const Segment& segment) {
  std::string text = formatClock(segment.seconds) + " at " + formatTempo(segment.cadenceFrom);
  if (segment.isRamp()) text += "-" + formatTempo(segment.cadenceTo);
  // The default is left out because the reader fills it in when none is given. Changing
  // kDefaultTolerance would therefore change what texts written earlier mean.
  if (segment.tolerance != kDefaultTolerance) text += " \xC2\xB1" + formatTempo(segment.tolerance);
  if (segment.mayCut) text += " cut";
  return text;
}

// A plan without segments gives empty text, which parsePlan refuses.
std::string formatPlan(const Plan& plan) {
  std::string text;
  for (const Segment& segment : plan.segments) {
    if (!text.empty()) text += ", ";
    text += formatSegment(segment);
  }
  return text;
}

}  // namespace pulsewright::workout
