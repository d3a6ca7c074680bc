/*
 * Checks a date type that counts microseconds from 1970, its conversions to and from ISO 8601
 * text, and the helpers that read the local time zone. A last test covers how a double is written
 * as text. Parsing yields no value for malformed text. Many cases sit at the ends of the 64-bit
 * range or just before 1970, where overflow and rounding of negative values show first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/date.h"
#include "base/number_text.h"
#include "support/scoped_time_zone.h"

namespace qm {
namespace {

TEST(Date, Conversions) {
  Date d = Date::fromMillisecondsSince1970(1712345678901.0);
  EXPECT_EQ(d.millisecondsSince1970(), 1712345678901.0);
  EXPECT_DOUBLE_EQ(d.secondsSince1970(), 1712345678.901);
  // The reference date is the start of 2001 in UTC, 978307200 seconds after 1970 began.
  EXPECT_DOUBLE_EQ(Date::fromSecondsSinceReferenceDate(0).secondsSince1970(), 978307200.0);
  EXPECT_DOUBLE_EQ(Date::fromSecondsSince1970(978307200.5).secondsSinceReferenceDate(), 0.5);
  EXPECT_LT(Date::distantPast(), Date::fromSecondsSince1970(-1e10));
  EXPECT_GT(Date::distantFuture(), Date::fromSecondsSince1970(6e10));
  // Seconds beyond the range are clamped to the distant dates, since converting such a double to a
  // 64-bit integer is undefined.
  EXPECT_EQ(Date::fromSecondsSince1970(1e300), Date::distantFuture());
  EXPECT_EQ(Date::fromSecondsSince1970(-1e300), Date::distantPast());
  EXPECT_DOUBLE_EQ(d.addingSeconds(7200).secondsSince(d), 7200.0);
  // 1.5 microseconds become 2, so the conversion rounds instead of cutting off.
  EXPECT_EQ(Date::fromSecondsSince1970(0.0000015).microsecondsSince1970(), 2);
}

TEST(Date, ParsesISO8601WithAndWithoutFraction) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Digits after the sixth are dropped. An offset may be written with or without a colon and is
  // subtracted: 11:30 at +01:30 is 10:00Z. Text without a zone is refused because it names no
  // definite moment, and 29 February passes only in a leap year.
  const Case cases[] = {
      {"2026-03-01T10:00:00Z", 1772359200.0},
      {"2026-03-01T10:00:00.123Z", 1772359200.123},
      {"2026-03-01T10:00:00.123456789Z", 1772359200.123456},
      {"2026-03-01T11:30:00+01:30", 1772359200.0},
      {"2026-03-01T09:00:00-0100", 1772359200.0},
      {"1970-01-01T00:00:00Z", 0.0},
      {"2026-03-01T10:00:00", std::nullopt},
      {"2026-02-29T10:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00Z", 1709164800.0},
      {"2026-13-01T10:00:00Z", std::nullopt},
      {"2026-03-01T10:00:00.Z", std::nullopt},
      {"2026-03-01 10:00:00Z", std::nullopt},
      {"not a date", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parseISO8601(c.text);
    // This must be an ASSERT: if parsing succeeded where no value is expected, the comparison
    // below would read an empty optional.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_DOUBLE_EQ(parsed->secondsSince1970(), *c.seconds) << c.text;
    }
  }
}

TEST(Date, FractionalSecondsVariantRequiresAFraction) {
  EXPECT_EQ(parseISO8601WithFractionalSeconds("2026-03-01T10:00:00.123Z"),
            parseISO8601("2026-03-01T10:00:00.123Z"));
  // A single fraction digit counts as tenths, so .5 is half a second, and 11:00 at +01:00 is the
  // same moment as 10:00Z.
  EXPECT_EQ(parseISO8601WithFractionalSeconds("2026-03-01T11:00:00.5+01:00"),
            parseISO8601("2026-03-01T10:00:00.5Z"));
  EXPECT_EQ(parseISO8601WithFractionalSeconds("2026-03-01T10:00:00Z"), std::nullopt);
  EXPECT_EQ(parseISO8601WithFractionalSeconds("2026-03-01T10:00:00.Z"), std::nullopt);
  EXPECT_EQ(parseISO8601WithFractionalSeconds("2026-03-01T10:00:00.123"), std::nullopt);
}

TEST(Date, FormatsISO8601) {
  Date d = Date::fromMillisecondsSince1970(1772359200123.0);
  EXPECT_EQ(formatISO8601(d), "2026-03-01T10:00:00Z");
  EXPECT_EQ(formatISO8601(d, true), "2026-03-01T10:00:00.123Z");
  // The round trip is exact because this date has whole milliseconds; the text has no room for
  // finer digits.
  EXPECT_EQ(parseISO8601(formatISO8601(d, true)), d);
}

// Any stored date can reach the formatter, the extremes of the 64-bit range included.
TEST(Date, FormatsEveryRepresentableDate) {
  struct Case {
    std::int64_t microseconds;
    const char* text;
  };
  // The fraction is cut downward in time, not toward zero: -1 microsecond is the last moment of
  // 1969 and prints .999, where cutting toward zero would print 00:00:00.000 of 1970. The minimum
  // ends in .775808 seconds before a whole second, which leaves .224 after the one below it.
  const Case cases[] = {
      {std::numeric_limits<std::int64_t>::min(), "-290308-12-21T19:59:05.224Z"},
      {std::numeric_limits<std::int64_t>::max(), "294247-01-10T04:00:54.775Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-86400000001, "1969-12-30T23:59:59.999Z"},
      {0, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatISO8601(Date::fromMicrosecondsSince1970(c.microseconds), true), c.text)
        << c.microseconds;
  }
}

TEST(Date, NearestWholeSecondRoundsHalvesAwayFromZeroAndStaysInRange) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t us;
    std::int64_t expected;
  };
  // 1'000'500'000 microseconds are 1000.5 seconds and go to 1001; the negative twin goes to -1001.
  // Integer division cuts toward zero, so kMax / 1'000'000 * 1'000'000 is the last whole second
  // that still fits.
  const Case cases[] = {
      {1'000'500'000, 1'001'000'000},
      {1'000'490'000, 1'000'000'000},
      {-1'000'500'000, -1'001'000'000},
      {-1'000'490'000, -1'000'000'000},
      {499'999, 0},
      {-499'999, 0},
      // Less than half a second from the ends: the nearest second lies outside the range, so
      // the whole second toward zero.
      {kMin + 100'000, kMin / 1'000'000 * 1'000'000},
      {kMin, kMin / 1'000'000 * 1'000'000},
      {kMax - 100'000, kMax / 1'000'000 * 1'000'000},
      {kMax, kMax / 1'000'000 * 1'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearestWholeSecond(Date::fromMicrosecondsSince1970(c.us)).microsecondsSince1970(),
              c.expected)
        << c.us;
  }
}

TEST(LocalCalendar, WeekdayMinuteAndMidnightFollowTZ) {
  // The zone has to be set before the calls below, as they take no zone argument.
  test::ScopedTimeZone zone("Europe/Berlin");
  // 2026-03-01 is a Sunday; 10:00Z is 11:00 in Berlin (CET).
  Date d = *parseISO8601("2026-03-01T10:00:00Z");
  EXPECT_EQ(localWeekday(d), 1);
  EXPECT_EQ(localMinuteOfDay(d), 11 * 60);
  // The next midnight is 2 March 00:00 at +01:00, which is 23:00Z on the 1st.
  EXPECT_EQ(nextLocalMidnight(d), *parseISO8601("2026-03-01T23:00:00Z"));
  EXPECT_EQ(startOfLocalDay(d), *parseISO8601("2026-02-28T23:00:00Z"));
  // The night the clocks go forward (2026-03-29) lasts 23 hours.
  Date beforeChange = *parseISO8601("2026-03-29T00:30:00Z");
  // That moment is 01:30 local time, half an hour before the change. The following midnight is
  // already at +02:00, so it is 22:00Z; adding 24 hours to the day's start would give 23:00Z.
  EXPECT_EQ(nextLocalMidnight(beforeChange), *parseISO8601("2026-03-29T22:00:00Z"));
}

TEST(NumberText, ShortestRoundTripWithPointZero) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values get ".0" so they still read as floating point, unless an exponent is used. Plain
  // digits hold through 1e15 and down to 0.0001; 1e16 and 0.00001 switch to an exponent.
  const Case cases[] = {
      {7, "7.0"},
      {1712345678901, "1712345678901.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0, "0.0"},
      {-3, "-3.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e17, "1.5e+17"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.25, "-2.25"},
      {1712345678901.5, "1712345678901.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace qm
