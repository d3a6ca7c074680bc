/*
 * Checks when a weekly schedule counts as active. One form of isActive takes a weekday number and
 * a minute of the day and is tested case by case; the other takes a moment and judges it in the
 * local time zone. A schedule that is switched off is active at any time. One that is switched on
 * covers its listed days from the start minute up to, but not including, the end minute, or the
 * whole day when the two are equal. When the end is earlier than the start, the range runs past
 * midnight and its tail counts for the day it began on.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/date.h"
#include "policy/blocking_schedule.h"
#include "support/scoped_time_zone.h"

namespace qm {
namespace {

using W = ScheduleWeekday;

// Weekday numbers as isActive expects them, with Sunday as 1 and Saturday as 7.
constexpr int kSunday = 1, kMonday = 2, kThursday = 5, kFriday = 6, kSaturday = 7;

TEST(ScheduleWeekday, RawValuesAreTheCalendarsWeekdayNumbers) {
  // The list runs from Monday to Sunday while the numbers start at Sunday, so a position in the
  // list can't be turned into a raw value by adding a constant: Sunday is last but has number 1.
  const std::pair<W, int> expected[] = {{W::monday, 2},   {W::tuesday, 3},  {W::wednesday, 4},
                                        {W::thursday, 5}, {W::friday, 6},   {W::saturday, 7},
                                        {W::sunday, 1}};
  for (std::size_t i = 0; i < 7; ++i) {
    auto [day, raw] = expected[i];
    EXPECT_EQ(allScheduleWeekdays()[i], day);
    EXPECT_EQ(scheduleWeekdayRawValue(day), raw);
    EXPECT_EQ(scheduleWeekdayFromRawValue(raw), day);
  }
  // The last value doesn't fit in a 32-bit int and still has to give an empty result.
  for (long long raw : {0LL, 8LL, -1LL, 9LL, 1LL << 33}) {
    EXPECT_EQ(scheduleWeekdayFromRawValue(raw), std::nullopt) << raw;
  }
}

TEST(BlockingSchedule, DefaultsAreEightToEightOnWeekdaysSwitchedOff) {
  BlockingSchedule schedule;
  EXPECT_FALSE(schedule.isEnabled);
  // Minutes since midnight: 8 * 60 = 480 and 20 * 60 = 1200.
  EXPECT_EQ(schedule.startMinute, 480);
  EXPECT_EQ(schedule.endMinute, 1200);
  EXPECT_EQ(schedule.weekdays,
            (std::set<W>{W::monday, W::tuesday, W::wednesday, W::thursday, W::friday}));
  // Equal addresses show that each call returns a reference to the same set and not a new copy.
  EXPECT_EQ(&BlockingSchedule::defaultWeekdays(), &BlockingSchedule::defaultWeekdays());
  BlockingSchedule other;
  other.endMinute = 1199;
  EXPECT_NE(schedule, other);
}

// The minute counts from local midnight, so it runs from 0 to 1439.
struct ActiveCase {
  const char* name;
  BlockingSchedule schedule;
  int weekday;
  int minute;
  bool active;
};

void PrintTo(const ActiveCase& c, std::ostream* out) { *out << c.name; }

// The flag comes last here, unlike in the struct, so that most cases can leave it out and get a
// schedule that is switched on.
BlockingSchedule hours(int start, int end, std::set<W> days, bool enabled = true) {
  return BlockingSchedule{enabled, start, end, std::move(days)};
}

const std::set<W> kWorkdays = BlockingSchedule::defaultWeekdays();
// With all seven days listed, the refusal of weekdays 0 and 8 below must come from the number
// itself and not from a day missing in the set.
const std::set<W> kEveryDay(allScheduleWeekdays().begin(), allScheduleWeekdays().end());

class ScheduleActive : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(ScheduleActive, AtWeekdayAndMinute) {
  const ActiveCase& c = GetParam();
  EXPECT_EQ(c.schedule.isActive(c.weekday, c.minute), c.active) << c.name;
}

// The night range 22:00 to 06:00 is 1320 to 360. Saturday at minute 300 is before 360, so it
// belongs to Friday's night and is active when Friday is listed. Friday at minute 300 belongs to
// Thursday in the same way, so listing Friday alone isn't enough. Sunday's early hours look back
// from number 1 to Saturday's 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleActive,
    ::testing::Values(
        // Switched off: always active, whatever the days.
        ActiveCase{"off, no days", hours(480, 1200, {}, false), kSunday, 180, true},
        ActiveCase{"off, weekend", hours(480, 1200, kWorkdays, false), kSaturday, 0, true},
        ActiveCase{"off, no weekday", hours(480, 1200, kWorkdays, false), 0, 0, true},
        // Same-day range: start included, end excluded.
        ActiveCase{"Monday 07:59", hours(480, 1200, kWorkdays), kMonday, 479, false},
        ActiveCase{"Monday 08:00", hours(480, 1200, kWorkdays), kMonday, 480, true},
        ActiveCase{"Monday 19:59", hours(480, 1200, kWorkdays), kMonday, 1199, true},
        ActiveCase{"Monday 20:00", hours(480, 1200, kWorkdays), kMonday, 1200, false},
        ActiveCase{"Saturday 12:00", hours(480, 1200, kWorkdays), kSaturday, 720, false},
        // Start equal to end: the whole of every listed day.
        ActiveCase{"whole Monday 00:00", hours(0, 0, kWorkdays), kMonday, 0, true},
        ActiveCase{"whole Monday 23:59", hours(0, 0, kWorkdays), kMonday, 1439, true},
        ActiveCase{"whole day, Sunday", hours(600, 600, kWorkdays), kSunday, 600, false},
        // Across midnight, 22:00 to 06:00: the early hours belong to the day before.
        ActiveCase{"Friday 23:00", hours(1320, 360, {W::friday}), kFriday, 1380, true},
        ActiveCase{"Friday 21:59", hours(1320, 360, {W::friday}), kFriday, 1319, false},
        ActiveCase{"Saturday 05:00", hours(1320, 360, {W::friday}), kSaturday, 300, true},
        ActiveCase{"Saturday 06:00", hours(1320, 360, {W::friday}), kSaturday, 360, false},
        ActiveCase{"Saturday 23:00", hours(1320, 360, {W::friday}), kSaturday, 1380, false},
        ActiveCase{"Friday 05:00", hours(1320, 360, {W::friday}), kFriday, 300, false},
        ActiveCase{"Friday 05:00, Thursday listed", hours(1320, 360, {W::thursday, W::friday}),
                   kFriday, 300, true},
        ActiveCase{"Sunday 01:00 after Saturday", hours(1320, 360, {W::saturday}), kSunday, 60,
                   true},
        ActiveCase{"Monday 01:00 after Sunday", hours(1320, 360, {W::sunday}), kMonday, 60, true},
        ActiveCase{"Thursday 23:00 unlisted", hours(1320, 360, {W::friday}), kThursday, 1380,
                   false},
        // No days: never active while in force.
        ActiveCase{"no days, range", hours(480, 1200, {}), kMonday, 600, false},
        ActiveCase{"no days, whole day", hours(0, 0, {}), kMonday, 600, false},
        ActiveCase{"no days, night tail", hours(1320, 360, {}), kSaturday, 60, false},
        // A weekday number outside 1…7.
        ActiveCase{"weekday 0", hours(0, 0, kEveryDay), 0, 600, false},
        ActiveCase{"weekday 8", hours(0, 0, kEveryDay), 8, 600, false}));

TEST(BlockingSchedule, JudgesAMomentByLocalTime) {
  // Without a fixed zone the results below would depend on where the test runs.
  test::ScopedTimeZone zone("America/New_York");
  BlockingSchedule schedule = hours(480, 1200, kWorkdays);
  // 2026-03-02 is a Monday; New York is five hours behind UTC in winter.
  EXPECT_FALSE(schedule.isActive(*parseISO8601("2026-03-02T12:59:00Z")));
  // 13:00 UTC is 08:00 local, minute 480, which the range includes.
  EXPECT_TRUE(schedule.isActive(*parseISO8601("2026-03-02T13:00:00Z")));
  // Seconds don't round up: 19:59:59 is still minute 1199. The UTC date is already Tuesday, but
  // the local day counts.
  EXPECT_TRUE(schedule.isActive(*parseISO8601("2026-03-03T00:59:59Z")));  // Monday 19:59:59
  EXPECT_FALSE(schedule.isActive(*parseISO8601("2026-03-03T01:00:00Z")));
  // Saturday 04:00 local is within Friday night's hours.
  BlockingSchedule night = hours(1320, 360, {W::friday});
  // 09:00 UTC is 04:00 local, minute 240, before the end at 360.
  EXPECT_TRUE(night.isActive(*parseISO8601("2026-03-07T09:00:00Z")));
  // 11:00 UTC is 06:00 local, minute 360, where the range has just ended.
  EXPECT_FALSE(night.isActive(*parseISO8601("2026-03-07T11:00:00Z")));
}

}  // namespace
}  // namespace qm
