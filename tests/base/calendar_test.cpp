/*
 * Checks a calendar built from a locale and a time zone against fixed moments, then checks a
 * per-day cache against that calendar. The locale decides the first weekday and the weekday names,
 * while the zone decides where days begin and how moments map to dates. Many moments sit on clock
 * changes, where a local day is not 24 hours long and arithmetic on elapsed seconds gives the
 * wrong day. Expected dates carry explicit offsets, so each one names a single moment whatever
 * zone the test machine uses.
 */
#include "base/calendar.h"

#include <gtest/gtest.h>

#include <string>

#include "support/calendars.h"
#include "support/scoped_environment.h"

namespace qm {
namespace {

using test::calendarIn;
using test::dateAt;

TEST(CalendarTest, UnknownZoneIsRefused) {
  EXPECT_FALSE(Calendar::make("en_GB", "Mars/Olympus_Mons"));
  EXPECT_TRUE(Calendar::make("en_GB", "UTC"));
}

// Weekdays are numbered from 1 for Sunday, so 2 is Monday. The German calendar in a New York zone
// still answers 2, because the zone has no say in it.
TEST(CalendarTest, FirstWeekdayComesFromTheLocale) {
  EXPECT_EQ(calendarIn("en_US", "UTC").firstWeekday(), 1);
  EXPECT_EQ(calendarIn("en_GB", "UTC").firstWeekday(), 2);
  EXPECT_EQ(calendarIn("de_DE", "America/New_York").firstWeekday(), 2);
}

TEST(CalendarTest, StartOfDayIsLocalMidnight) {
  Calendar berlin = calendarIn("de_DE", "Europe/Berlin");
  EXPECT_EQ(berlin.startOfDay(dateAt("2025-01-15T14:00:00Z")), dateAt("2025-01-15T00:00:00+01:00"));
  // 23:30Z on the 14th is already 00:30 on the 15th in Berlin, so taking the UTC date would land a
  // day early.
  EXPECT_EQ(berlin.startOfDay(dateAt("2025-01-14T23:30:00Z")), dateAt("2025-01-15T00:00:00+01:00"));
  EXPECT_EQ(berlin.startOfDay(dateAt("2025-01-15T00:00:00+01:00")),
            dateAt("2025-01-15T00:00:00+01:00"));
  // The fraction of a second must go too, and the offset is that of summer time, +02:00.
  EXPECT_EQ(berlin.startOfDay(dateAt("2025-07-01T12:00:00.123456Z")),
            dateAt("2025-07-01T00:00:00+02:00"));
}

TEST(CalendarTest, DayWithoutMidnightStartsAtItsFirstMoment) {
  // São Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018.
  Calendar saoPaulo = calendarIn("pt_BR", "America/Sao_Paulo");
  EXPECT_EQ(saoPaulo.startOfDay(dateAt("2018-11-04T12:00:00-02:00")),
            dateAt("2018-11-04T01:00:00-02:00"));
  // These two noons are only 23 hours apart (15:00Z to 14:00Z), so dividing elapsed time by 24
  // hours would give 0.
  EXPECT_EQ(saoPaulo.daysBetween(dateAt("2018-11-03T12:00:00-03:00"),
                                 dateAt("2018-11-04T12:00:00-02:00")),
            1);
}

TEST(CalendarTest, StartOfWeekFollowsTheLocale) {
  Calendar monday = calendarIn("de_DE", "Europe/Berlin");
  // Same zone as the first calendar, so a different result can only come from the locale.
  Calendar sunday = calendarIn("en_US", "Europe/Berlin");
  const Date wednesday = dateAt("2025-01-15T15:00:00+01:00");
  EXPECT_EQ(monday.startOfWeek(wednesday), dateAt("2025-01-13T00:00:00+01:00"));
  EXPECT_EQ(sunday.startOfWeek(wednesday), dateAt("2025-01-12T00:00:00+01:00"));
  // The first moment of a week and its last second must both lead back to the same Monday.
  EXPECT_EQ(monday.startOfWeek(dateAt("2025-01-13T00:00:00+01:00")),
            dateAt("2025-01-13T00:00:00+01:00"));
  EXPECT_EQ(monday.startOfWeek(dateAt("2025-01-19T23:59:59+01:00")),
            dateAt("2025-01-13T00:00:00+01:00"));
  // Across a daylight-saving change: Sunday 30 March 2025 is in summer time, its week began in
  // winter time.
  EXPECT_EQ(monday.startOfWeek(dateAt("2025-03-30T12:00:00+02:00")),
            dateAt("2025-03-24T00:00:00+01:00"));
}

TEST(CalendarTest, AddingDaysKeepsTheWallClockAcrossDaylightSaving) {
  Calendar berlin = calendarIn("de_DE", "Europe/Berlin");
  const Date saturday = dateAt("2025-03-29T12:00:00.123456+01:00");
  // Noon to noon over this night is 23 hours, 11:00Z to 10:00Z. Adding 86400 seconds would give
  // 13:00 local time. The microseconds have to survive the step.
  EXPECT_EQ(berlin.addingDays(saturday, 1), dateAt("2025-03-30T12:00:00.123456+02:00"));
  EXPECT_EQ(berlin.addingDays(saturday, 7), dateAt("2025-04-05T12:00:00.123456+02:00"));
  EXPECT_EQ(berlin.addingDays(dateAt("2025-03-31T00:00:00+02:00"), -7),
            dateAt("2025-03-24T00:00:00+01:00"));
  EXPECT_EQ(berlin.addingDays(saturday, 0), saturday);
  // 2^40 days is far more than 64-bit microseconds can hold, so the result is empty instead of a
  // wrapped date.
  EXPECT_FALSE(berlin.addingDays(saturday, std::int64_t{1} << 40));
}

TEST(CalendarTest, DaysBetweenCountsCalendarDays) {
  Calendar berlin = calendarIn("de_DE", "Europe/Berlin");
  struct Case {
    const char* from;
    const char* to;
    std::int64_t days;
  };
  // Dates are counted, not hours: two minutes across midnight make 1, and almost 24 hours within
  // one date make 0. The backward case spans 37 hours but crosses two midnights, so it is -2. The
  // October week lasts 169 hours and is still 7, and 2024 is a leap year, hence 366.
  const Case cases[] = {
      {"2025-01-14T23:59:00+01:00", "2025-01-15T00:01:00+01:00", 1},
      {"2025-01-15T00:00:00+01:00", "2025-01-15T23:59:59+01:00", 0},
      {"2025-01-15T12:00:00+01:00", "2025-01-13T23:00:00+01:00", -2},
      // 167 hours, seven calendar days.
      {"2025-03-24T00:00:00+01:00", "2025-03-31T00:00:00+02:00", 7},
      {"2025-10-20T00:00:00+02:00", "2025-10-27T00:00:00+01:00", 7},
      {"2024-01-01T12:00:00+01:00", "2025-01-01T12:00:00+01:00", 366},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(berlin.daysBetween(dateAt(c.from), dateAt(c.to)), c.days) << c.from << " → " << c.to;
  }
  EXPECT_TRUE(
      berlin.isSameDay(dateAt("2025-03-30T00:10:00+01:00"), dateAt("2025-03-30T23:50:00+02:00")));
  EXPECT_FALSE(
      berlin.isSameDay(dateAt("2025-01-15T23:50:00+01:00"), dateAt("2025-01-16T00:10:00+01:00")));
  // The same two moments are one UTC day.
  EXPECT_TRUE(
      calendarIn("en_GB", "UTC")
          .isSameDay(dateAt("2025-01-15T23:50:00+01:00"), dateAt("2025-01-16T00:10:00+01:00")));
}

TEST(CalendarTest, MinuteOfDayIsTheLocalWallClock) {
  Calendar berlin = calendarIn("de_DE", "Europe/Berlin");
  // 8 * 60 + 30 = 510; the 59 seconds are dropped, not rounded up.
  EXPECT_EQ(berlin.minuteOfDay(dateAt("2025-01-15T08:30:59+01:00")), 510);
  // 1439 is the highest value on a wall clock, 23 * 60 + 59.
  EXPECT_EQ(berlin.minuteOfDay(dateAt("2025-07-15T23:59:00+02:00")), 1439);
  // The hour that the change to summer time skips does not exist; 03:00 follows 01:59.
  EXPECT_EQ(berlin.minuteOfDay(dateAt("2025-03-30T01:00:00Z")), 180);
}

// The list starts at Sunday even where the week starts on Monday. Its index is zero-based while
// firstWeekday() counts from 1, so a first weekday of 2 matches index 1. Passing true asks for the
// short names.
TEST(CalendarTest, WeekdaySymbolsStartOnSundayInTheLocalesLanguage) {
  auto english = calendarIn("en_US", "UTC").weekdaySymbols(true);
  EXPECT_EQ(english[0], "Sun");
  EXPECT_EQ(english[1], "Mon");
  EXPECT_EQ(english[6], "Sat");
  EXPECT_EQ(calendarIn("en_GB", "UTC").weekdaySymbols(false)[3], "Wednesday");
  auto german = calendarIn("de_DE", "Europe/Berlin").weekdaySymbols(true);
  EXPECT_EQ(german[1], "Mo.");
  EXPECT_EQ(calendarIn("de_DE", "UTC").weekdaySymbols(false)[0], "Sonntag");
}

TEST(CalendarTest, CopiesAreIndependent) {
  Calendar original = calendarIn("de_DE", "Europe/Berlin");
  Calendar copy = original;
  // Replacing the original must leave the copy with its old locale and zone, so state shared
  // between the two would show here.
  original = calendarIn("en_US", "America/New_York");
  EXPECT_EQ(copy.firstWeekday(), 2);
  EXPECT_EQ(copy.startOfDay(dateAt("2025-01-15T14:00:00Z")), dateAt("2025-01-15T00:00:00+01:00"));
  EXPECT_EQ(original.startOfDay(dateAt("2025-01-15T14:00:00Z")),
            dateAt("2025-01-15T00:00:00-05:00"));
}

TEST(CalendarTest, CurrentFollowsTheEnvironment) {
  // LC_ALL overrides LC_TIME, which overrides LANG. The first two are unset so that LANG alone
  // picks the locale, whatever the machine has set.
  test::ScopedEnvironment all("LC_ALL", std::nullopt);
  test::ScopedEnvironment time("LC_TIME", std::nullopt);
  test::ScopedEnvironment lang("LANG", "de_DE.UTF-8");
  test::ScopedEnvironment zone("TZ", "Europe/Berlin");
  Calendar german = Calendar::current();
  EXPECT_EQ(german.firstWeekday(), 2);
  EXPECT_EQ(german.startOfDay(dateAt("2025-01-15T14:00:00Z")), dateAt("2025-01-15T00:00:00+01:00"));

  // LANG still says German, so an American result proves that LC_TIME wins. These guards are
  // destroyed before the earlier ones on the same variables, which undoes the changes in the right
  // order.
  test::ScopedEnvironment american("LC_TIME", "en_US.UTF-8");
  test::ScopedEnvironment newYork("TZ", "America/New_York");
  Calendar us = Calendar::current();
  EXPECT_EQ(us.firstWeekday(), 1);
  EXPECT_EQ(us.startOfDay(dateAt("2025-01-15T14:00:00Z")), dateAt("2025-01-15T00:00:00-05:00"));
}

// The cache must answer exactly what the calendar answers, also around clock changes, in a
// zone that skipped a whole day and in one whose summer time is half an hour.
TEST(CalendarDayCacheTest, AgreesWithTheCalendar) {
  struct Case {
    const char* zone;
    const char* from;
    const char* to;
  };
  // Each range surrounds a clock change by a few days, except the one for Kolkata, which has a
  // constant offset of five and a half hours and no change.
  const Case cases[] = {
      {"Europe/Berlin", "2025-03-27T00:00:00Z", "2025-04-02T00:00:00Z"},
      {"Europe/Berlin", "2025-10-23T00:00:00Z", "2025-10-29T00:00:00Z"},
      {"America/Sao_Paulo", "2018-11-01T00:00:00Z", "2018-11-07T00:00:00Z"},
      {"Pacific/Apia", "2011-12-27T00:00:00Z", "2012-01-03T00:00:00Z"},
      {"Australia/Lord_Howe", "2025-04-04T00:00:00Z", "2025-04-08T00:00:00Z"},
      {"Asia/Kolkata", "2025-01-01T00:00:00Z", "2025-01-04T00:00:00Z"},
  };
  for (const auto& c : cases) {
    Calendar calendar = calendarIn("en_GB", c.zone);
    // One cache serves the whole walk, so answers kept for one day are still around when the next
    // day is asked for.
    CalendarDayCache cache(calendar);
    // Every 7 minutes and 13 seconds, plus each step's last microsecond before it.
    for (Date t = dateAt(c.from); t < dateAt(c.to); t = t.addingSeconds(433)) {
      // 433 seconds do not divide a day evenly: 200 steps overshoot it by 200 seconds, so the
      // probes fall on different times each day. The second probe steps back in time, which at a
      // day boundary asks for the earlier day right after the later one.
      for (Date probe : {t, t.addingSeconds(-0.000001)}) {
        ASSERT_EQ(cache.dayNumber(probe), calendar.dayNumber(probe))
            << c.zone << " " << formatISO8601(probe);
        ASSERT_EQ(cache.startOfDay(probe), calendar.startOfDay(probe))
            << c.zone << " " << formatISO8601(probe);
      }
    }
    // Midnights themselves and the moment before them.
    for (Date day = *calendar.startOfDay(dateAt(c.from)); day < dateAt(c.to);
         day = *calendar.startOfDay(*calendar.addingDays(day, 1))) {
      // The walk takes startOfDay() again after adding a day, because a day that began at 01:00
      // leads to 01:00 on the next one, not to its midnight. The first probe may lie before the
      // range, since it is the start of the local day holding the range's first moment.
      for (Date probe : {day, day.addingSeconds(-0.000001)}) {
        ASSERT_EQ(cache.dayNumber(probe), calendar.dayNumber(probe))
            << c.zone << " " << formatISO8601(probe);
        ASSERT_EQ(cache.startOfDay(probe), calendar.startOfDay(probe))
            << c.zone << " " << formatISO8601(probe);
      }
    }
  }
}

TEST(CalendarDayCacheTest, SkippedDayJumpsTwoDays) {
  // Samoa went from 29 to 31 December 2011.
  Calendar apia = calendarIn("en_GB", "Pacific/Apia");
  CalendarDayCache cache(apia);
  // Both moments are 22:00Z, on 29 and 30 December, so only 24 hours pass between them. The day
  // number follows the local date and therefore moves by 2.
  auto before = cache.dayNumber(dateAt("2011-12-29T12:00:00-10:00"));
  auto after = cache.dayNumber(dateAt("2011-12-31T12:00:00+14:00"));
  ASSERT_TRUE(before && after);
  EXPECT_EQ(*after - *before, 2);
}

}  // namespace
}  // namespace qm
