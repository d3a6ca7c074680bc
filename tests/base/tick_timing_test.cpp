#include "base/tick_timing.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const Date kSince = Date::fromSecondsSince1970(1741080000);

// A limit of 3 s (one tick) asked at ticks that come early or late by a few milliseconds.
TEST(TickTiming, ATimeWithinTheToleranceOfTheLimitCountsAsTheLimit) {
  struct Case {
    double elapsed;
    bool elapsedAtLeast;  // "at least 3 s"
    bool exceeded;        // "more than 3 s"
  };
  const Case cases[] = {
      {0, false, false},         {2.9, false, false},  {2.9001, true, false},
      {2.996, true, false},      {3.0, true, false},   {3.004, true, false},
      {3.0999, true, false},     {3.1, true, true},    {6.0, true, true},
      {-1, false, false},
  };
  for (const Case& c : cases) {
    const Date now = kSince.addingSeconds(c.elapsed);
    EXPECT_EQ(hasElapsedOnTick(kSince, now, 3), c.elapsedAtLeast) << c.elapsed;
    EXPECT_EQ(hasExceededOnTick(kSince, now, 3), c.exceeded) << c.elapsed;
    EXPECT_EQ(isDueOnTick(kSince.addingSeconds(3), now), c.elapsedAtLeast) << c.elapsed;
  }
}

TEST(TickTiming, WorkDueAtALateTickCountsAsRunAtItsPlannedTime) {
  struct Case {
    double now;      // seconds after the last run
    double counted;  // seconds after the last run
  };
  const Case cases[] = {
      {2.95, 2.95},  // early: now
      {3.0, 3.0},    {3.004, 3.0}, {4.2, 3.0}, {5.9, 3.0},  // late: as planned
      {5.95, 5.95},  {9.0, 9.0},                          // a whole interval missed: afresh
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plannedRunTime(kSince, kSince.addingSeconds(c.now), 3), kSince.addingSeconds(c.counted))
        << c.now;
  }
  EXPECT_EQ(plannedRunTime(Date::distantPast(), kSince, 3), kSince);
}

TEST(TickTiming, TheDistantPastIsLongAgo) {
  EXPECT_TRUE(hasElapsedOnTick(Date::distantPast(), kSince, 60));
  EXPECT_TRUE(hasExceededOnTick(Date::distantPast(), kSince, 60));
  EXPECT_TRUE(isDueOnTick(Date::distantPast(), kSince));
  EXPECT_FALSE(isDueOnTick(Date::distantFuture(), kSince));
}

}  // namespace
}  // namespace qm
