/*
 * Turns pause choices into end times and checks when a pause is over. A BlockingPauseOption is
 * resolved by activePause against a given moment into an ActiveBlockingPause, which carries either
 * an end date or the until-restart state. isOver then compares that state with another moment.
 * Moments are passed in as fixed UTC texts, so the results don't depend on the clock of the
 * machine; the until-tomorrow cases also set their own time zone.
 */
#include <gtest/gtest.h>

#include "base/date.h"
#include "policy/blocking_pause.h"
#include "support/scoped_time_zone.h"

namespace qm {
namespace {

// The text must be valid ISO 8601, because the parse result is dereferenced without a check.
Date at(const char* iso) { return *parseISO8601(iso); }

TEST(BlockingPause, RawValuesAreMinutes) {
  // Paired with allBlockingPauses() by index, so both lists must keep the same order.
  const int minutes[] = {5, 10, 20, 30, 45, 60};
  for (std::size_t i = 0; i < 6; ++i) {
    BlockingPause pause = allBlockingPauses()[i];
    EXPECT_EQ(blockingPauseRawValue(pause), minutes[i]);
    EXPECT_EQ(blockingPauseFromRawValue(minutes[i]), pause);
  }
  // Near misses are refused, not rounded to the closest length: 15 lies between two offered
  // lengths, and 59 and 61 sit on either side of 60.
  for (long long raw : {0LL, 1LL, 15LL, 59LL, 61LL, -5LL}) {
    EXPECT_EQ(blockingPauseFromRawValue(raw), std::nullopt) << raw;
  }
}

TEST(BlockingPauseOption, DurationsEndThatManyMinutesLater) {
  const Date now = at("2026-03-02T10:00:00Z");
  const std::pair<BlockingPause, const char*> cases[] = {
      {BlockingPause::five, "2026-03-02T10:05:00Z"},
      {BlockingPause::ten, "2026-03-02T10:10:00Z"},
      {BlockingPause::twenty, "2026-03-02T10:20:00Z"},
      {BlockingPause::thirty, "2026-03-02T10:30:00Z"},
      {BlockingPause::fortyFive, "2026-03-02T10:45:00Z"},
      {BlockingPause::sixty, "2026-03-02T11:00:00Z"},
  };
  for (auto [length, end] : cases) {
    EXPECT_EQ(BlockingPauseOption::duration(length).activePause(now),
              ActiveBlockingPause::until(at(end)))
        << end;
  }
}

TEST(BlockingPauseOption, UntilRestartLastsUntilRestart) {
  auto pause = BlockingPauseOption::untilRestart().activePause(at("2026-03-02T10:00:00Z"));
  // Stops the test here when there is no pause, since the lines below dereference it.
  ASSERT_TRUE(pause);
  EXPECT_TRUE(pause->isUntilRestart());
  EXPECT_FALSE(pause->endDate());
  // Even the latest date doesn't end this kind of pause.
  EXPECT_FALSE(pause->isOver(Date::distantFuture()));
}

// Both times are UTC; the zone decides which midnight comes next.
struct TomorrowCase {
  const char* zone;
  const char* now;
  const char* end;
};

// gtest finds this overload through the argument's namespace, so it has to stay beside the struct.
void PrintTo(const TomorrowCase& c, std::ostream* out) { *out << c.zone << " " << c.now; }

class UntilTomorrow : public ::testing::TestWithParam<TomorrowCase> {};

TEST_P(UntilTomorrow, EndsAtTheNextLocalMidnight) {
  const TomorrowCase& c = GetParam();
  // Must be in place before activePause runs, because that call gets no zone and works with the
  // current local one.
  test::ScopedTimeZone zone(c.zone);
  EXPECT_EQ(BlockingPauseOption::untilTomorrow().activePause(at(c.now)),
            ActiveBlockingPause::until(at(c.end)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntilTomorrow,
    ::testing::Values(
        // 23:59 in Berlin: one minute later.
        TomorrowCase{"Europe/Berlin", "2026-03-02T22:59:00Z", "2026-03-02T23:00:00Z"},
        // Just after midnight: the whole day.
        TomorrowCase{"Europe/Berlin", "2026-03-02T23:00:00Z", "2026-03-03T23:00:00Z"},
        // 00:30 on the day the clocks go forward: 22.5 hours, the next midnight is in summer time.
        TomorrowCase{"Europe/Berlin", "2026-03-28T23:30:00Z", "2026-03-29T22:00:00Z"},
        // 23:30 the night before: the midnight in winter time.
        TomorrowCase{"Europe/Berlin", "2026-03-28T22:30:00Z", "2026-03-28T23:00:00Z"},
        // 00:30 on the day the clocks go back: 24.5 hours.
        TomorrowCase{"Europe/Berlin", "2026-10-24T22:30:00Z", "2026-10-25T23:00:00Z"},
        // Santiago skipped its midnight on 2022-09-11: that day began at 01:00.
        TomorrowCase{"America/Santiago", "2022-09-11T02:00:00Z", "2022-09-11T04:00:00Z"},
        TomorrowCase{"UTC", "2026-03-02T23:59:59Z", "2026-03-03T00:00:00Z"}));

TEST(ActiveBlockingPause, EqualityAndEnd) {
  const Date now = at("2026-03-02T10:00:00Z");
  // One microsecond is enough to make two ends differ, so neither equality nor isOver may round to
  // whole seconds.
  const Date later = now.addingSeconds(1e-6);
  EXPECT_EQ(ActiveBlockingPause::until(now), ActiveBlockingPause::until(now));
  EXPECT_NE(ActiveBlockingPause::until(now), ActiveBlockingPause::until(later));
  EXPECT_EQ(ActiveBlockingPause::untilRestart(), ActiveBlockingPause::untilRestart());
  EXPECT_NE(ActiveBlockingPause::until(now), ActiveBlockingPause::untilRestart());
  // Until restart is a state of its own and not a very late end date.
  EXPECT_NE(ActiveBlockingPause::until(Date::distantFuture()), ActiveBlockingPause::untilRestart());

  // A pause that ends exactly now is over; one a microsecond later is not yet.
  EXPECT_TRUE(ActiveBlockingPause::until(now).isOver(now));
  EXPECT_TRUE(ActiveBlockingPause::until(now.addingSeconds(-1)).isOver(now));
  EXPECT_FALSE(ActiveBlockingPause::until(later).isOver(now));
  EXPECT_FALSE(ActiveBlockingPause::untilRestart().isOver(now));
}

}  // namespace
}  // namespace qm
