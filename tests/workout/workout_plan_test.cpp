// Plan text: what reads, what it reads as, and what is refused with a message that says why.

#include "workout/workout_plan.h"

#include <gtest/gtest.h>

namespace pulsewright::workout {
namespace {

// A segment of constant cadence: start and end are the same value. A ramp, whose two values
// differ, is written out as a Segment in the tests.
Segment steady(int seconds, double cadence, double tolerance = kDefaultTolerance,
               bool cut = false) {
  return Segment{seconds, cadence, cadence, tolerance, cut};
}

TEST(WorkoutPlan, TheRunnersExampleReadsWithItsRepeatsWrittenOut) {
  const Plan plan =
      parsePlan("5:00 at 150, 20:00 at 170, 6 x (2:00 at 178, 1:30 at 150), 5:00 at 140");
  // Two segments in front, 6 times 2 from the repeat and one at the end make 15.
  ASSERT_EQ(plan.segments.size(), 15u);
  EXPECT_EQ(plan.segments.front(), steady(300, 150));
  EXPECT_EQ(plan.segments[1], steady(1200, 170));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // The repeat begins at index 2 and each round takes two places, so the fast parts are at 2, 4,
    // up to 12 and the slow ones at 3, 5, up to 13.
    EXPECT_EQ(plan.segments[2 + 2 * i], steady(120, 178));
    EXPECT_EQ(plan.segments[3 + 2 * i], steady(90, 150));
  }
  EXPECT_EQ(plan.segments.back(), steady(300, 140));
  // One round lasts 120 + 90 = 210 seconds.
  EXPECT_EQ(plan.totalSeconds(), 300 + 1200 + 6 * 210 + 300);
}

TEST(WorkoutPlan, EachFormOfASegmentReads) {
  struct Case {
    const char* text;
    Segment expected;
  };
  // The plus-minus sign is given as its two UTF-8 bytes. The literal is split after it because a
  // hex escape takes in every hex digit that follows, so a "3" right behind it would become part
  // of the byte.
  const Case cases[] = {
      {"20:00 at 170", steady(1200, 170)},
      {"  20:00   AT 170  ", steady(1200, 170)},
      {"20:00 at 170 \xC2\xB1"
       "3",
       steady(1200, 170, 3)},
      {"20:00 at 170 +-3.5", steady(1200, 170, 3.5)},
      {"20:00 at 170 +/- 0", steady(1200, 170, 0)},
      {"20:00 at 172.5", steady(1200, 172.5)},
      {"1:00:00 at 170", steady(3600, 170)},
      {"90 s at 170", steady(90, 170)},
      {"90sec at 170", steady(90, 170)},
      {"5 min at 170", steady(300, 170)},
      {"5m at 170", steady(300, 170)},
      {"2:00 at 178 cut", steady(120, 178, kDefaultTolerance, true)},
      {"2:00 at 178 \xC2\xB1"
       "1 cut",
       steady(120, 178, 1, true)},
      {"5:00 at 140-160", Segment{300, 140, 160, kDefaultTolerance, false}},
      {"5:00 at 160 to 140 +-4", Segment{300, 160, 140, 4, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Plan plan = parsePlan(c.text);
    ASSERT_EQ(plan.segments.size(), 1u);
    EXPECT_EQ(plan.segments[0], c.expected);
  }
}

TEST(WorkoutPlan, RepeatsNestAndTakeEachSign) {
  // Counts multiply through the levels: 2 times 3 times one segment is 6. The sign may be an x,
  // the UTF-8 multiplication sign or an asterisk, with or without spaces.
  EXPECT_EQ(parsePlan("2 x (3 x (1:00 at 170 cut))").segments.size(), 6u);
  EXPECT_EQ(parsePlan("3x(1:00 at 170, 1:00 at 150)").segments.size(), 6u);
  EXPECT_EQ(parsePlan("3 \xC3\x97 (1:00 at 170)").segments.size(), 3u);
  EXPECT_EQ(parsePlan("3 * (1:00 at 170)").segments.size(), 3u);
}

TEST(WorkoutPlan, BadTextIsRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* says;
  };
  // Only a telling part of each message is given, so the rest can be reworded. Some cases pass
  // every check on their parts and fail on the total: 50 times 5 is 250 segments, over 200, and
  // five segments of 6 hours, each allowed alone, make 30 hours.
  const Case cases[] = {
      {"", "the plan is empty"},
      {"   ", "the plan is empty"},
      {"20:00 a 170", "expected \"at\""},
      {"20:00 at", "expected a cadence"},
      {"20:00 at 20", "between 40 and 300"},
      {"20:00 at 170-400", "between 40 and 300"},
      {"5:60 at 170", "00 to 59"},
      {"5:7 at 170", "two digits"},
      {"0:00 at 170", "from 0:01"},
      {"7:00:00 at 170", "from 0:01 to 6:00:00"},
      {"20 at 170", "expected a duration"},
      {"2 x (1:00 at 170", "expected \")\""},
      {"0 x (1:00 at 170)", "repeat count"},
      {"51 x (1:00 at 170)", "repeat count"},
      {"1.5 x (1:00 at 170)", "repeat count"},
      {"20:00 at 170 \xC2\xB1"
       "40",
       "tolerance"},
      {"20:00 at 170 faster", "expected \",\""},
      {"20:00 at 170,", "at the end of the plan"},
      {"20:00 at 170; 5:00 at 150", "expected \",\""},
      {"50 x (5 x (1:00 at 170))", "more than 200 segments"},
      {"5 x (6:00:00 at 170)", "more than 24:00:00"},
      {"20:00 at nan", "expected a cadence"},
      {"20:00 at -170", "expected a cadence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parsePlan(c.text);
      // Reached only if nothing was thrown. It records the failure without ending the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "read without an error";
    } catch (const PlanError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The reader descends once per repeat: text nested without end would run it off its stack.
TEST(WorkoutPlan, DeepNestingAndHugeTextAreRefusedNotFollowed) {
  // Closes as many brackets as it opens, so the text is valid apart from its depth.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "1 x (";
    text += "1:00 at 170";
    text.append(static_cast<std::size_t>(depth), ')');
    return text;
  };
  // The limit itself is still allowed; one level more is refused below.
  EXPECT_EQ(parsePlan(nested(kMaxRepeatNesting)).segments.size(), 1u);
  // At 10,000 levels the text has 50,000 + 11 + 10,000 = 60,011 bytes, under 65536, so it is the
  // nesting limit that refuses it. The later texts are over the size, and blanks count towards it:
  // the last one is a short valid plan with spaces behind it.
  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {nested(kMaxRepeatNesting + 1), "repeats nest at most 20 deep"},
      {nested(10'000), "repeats nest at most 20 deep"},
      {std::string(40'000 * 5, ' ').replace(0, 5, "1 x ("), "more than 65536"},
      {[] {
         std::string text;
         for (int i = 0; i < 40'000; ++i) text += "1 x (";
         return text;
       }(),
       "more than 65536"},
      {"1:00 at 170" + std::string(kMaxPlanTextBytes, ' '), "more than 65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      parsePlan(c.text);
      ADD_FAILURE() << "read without an error";
    } catch (const PlanError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(WorkoutPlan, FormattedTextReadsBackToTheSamePlan) {
  const char* texts[] = {
      "5:00 at 150, 20:00 at 170, 6 x (2:00 at 178, 1:30 at 150), 5:00 at 140",
      "10:00 at 150-165, 5 x (3:00 at 180 cut, 2:00 at 150 \xC2\xB1"
      "4.5 cut), 1:05:00 at 160-145 +-1",
      "45 s at 172.25",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Plan plan = parsePlan(text);
    // Plans are compared and not texts, since formatting may change the wording while the segments
    // stay equal.
    EXPECT_EQ(parsePlan(formatPlan(plan)), plan) << formatPlan(plan);
  }
  // The written form is uniform: repeats are written out, "to" becomes a hyphen, 90 s becomes
  // 1:30, and the tolerance appears only where it differs from the default.
  EXPECT_EQ(formatPlan(parsePlan("5:00 at 160 to 140 +-4, 2 x (90 s at 178 cut)")),
            "5:00 at 160-140 \xC2\xB1"
            "4, 1:30 at 178 cut, 1:30 at 178 cut");
}

TEST(WorkoutPlan, ClockText) {
  // 680 seconds are 11 times 60 plus 20. Hours appear only once they are needed, and a negative
  // time gets one sign in front of the whole. Tempos are rounded to two decimals, without zeros at
  // the end.
  EXPECT_EQ(formatClock(0), "0:00");
  EXPECT_EQ(formatClock(680), "11:20");
  EXPECT_EQ(formatClock(3600), "1:00:00");
  EXPECT_EQ(formatClock(-75), "-1:15");
  EXPECT_EQ(formatTempo(170), "170");
  EXPECT_EQ(formatTempo(172.5), "172.5");
  EXPECT_EQ(formatTempo(88.126), "88.13");
}

}  // namespace
}  // namespace pulsewright::workout
