/*
 * Converts between Date's microsecond count since 1970 and other forms: floating-point seconds or
 * milliseconds, ISO 8601 text and local wall-clock fields. Values from doubles pass through one
 * clamping helper, so they end up inside Date's range. Parsing and formatting do their own UTC
 * calendar arithmetic with a pair of inverse day-count functions and use no time zone data. The
 * local helpers at the end go through the C library and so follow the zone of the process, not
 * that of a Calendar object.
 */
#include "base/date.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace qm {

namespace {

Date clampedFromMicroseconds(double us) {
  // NaN fails every comparison, so without this test it would slip past both range checks and
  // reach llround.
  if (std::isnan(us)) return Date::distantPast();
  if (us <= static_cast<double>(Date::distantPast().microsecondsSince1970())) {
    return Date::distantPast();
  }
  if (us >= static_cast<double>(Date::distantFuture().microsecondsSince1970())) {
    return Date::distantFuture();
  }
  return Date::fromMicrosecondsSince1970(static_cast<std::int64_t>(std::llround(us)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day is the last day of its year; January and February
  // belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146,097 days. Subtracting 399 first makes the truncating division
  // round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April, 61 for May. Adding -3 to the unsigned month wraps round to the right value.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2024-03-01: era 5, year 24 of
  // it, day 8766 of it, so 730485 + 8766 - 719468 = 19783.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: 19783 gives era 5 and day 8766 of it, so year 24, day 0 of that
// year, and 1 March 2024.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives a year from 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly `count` ASCII digits, with no sign or space. `pos` and `out` change only on
// success.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::tm localTime(Date date) {
  // Rounded down, so half a second before 1970 falls in second -1 and not in second 0.
  std::time_t t = static_cast<std::time_t>(std::floor(date.secondsSince1970()));
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

Date Date::fromMillisecondsSince1970(double ms) { return clampedFromMicroseconds(ms * 1e3); }

Date Date::fromSecondsSince1970(double seconds) { return clampedFromMicroseconds(seconds * 1e6); }

Date Date::fromSecondsSinceReferenceDate(double seconds) {
  return fromSecondsSince1970(seconds + kReferenceDateOffsetSeconds);
}

Date Date::addingSeconds(double seconds) const {
  // The sum is made in double, which holds whole microseconds exactly up to 2^53, about 285 years
  // either side of 1970; beyond that the last digits may be rounded.
  return clampedFromMicroseconds(static_cast<double>(us_) + seconds * 1e6);
}

Date nearestWholeSecond(Date date) {
  constexpr std::int64_t kPerSecond = 1'000'000;
  // The representable whole seconds.
  constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min() / kPerSecond;
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max() / kPerSecond;
  const std::int64_t us = date.microsecondsSince1970();
  std::int64_t seconds = us / kPerSecond;  // toward zero
  const std::int64_t rest = us % kPerSecond;
  // Halves go away from zero: 1.5 s becomes 2 s and -1.5 s becomes -2 s. At the ends of the range
  // the second stays put, since the next one would overflow once multiplied back to microseconds.
  if (rest >= kPerSecond / 2 && seconds < kLast) ++seconds;
  if (rest <= -kPerSecond / 2 && seconds > kFirst) --seconds;
  return Date::fromMicrosecondsSince1970(seconds * kPerSecond);
}

namespace {

// Accepts the text only if all of it matches: fixed-width fields, T in either case, and a zone
// that must be present as Z or an offset, whose colon is optional.
std::optional<Date> parseDateTime(std::string_view text, bool requireFraction) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!readDigits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !readDigits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !readDigits(text, pos, 2, second)) {
    return std::nullopt;
  }
  std::int64_t fractionUs = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    std::int64_t scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the sixth are read but dropped, not rounded: ".5" gives 500000 µs and
      // ".1234567" gives 123456.
      if (digits < 6) {
        fractionUs += (text[pos] - '0') * scale;
        scale /= 10;
      }
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
  } else if (requireFraction) {
    return std::nullopt;
  }
  int offsetSeconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!readDigits(text, pos, 2, oh)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (!readDigits(text, pos, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offsetSeconds = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table. The table allows 29 February in any year;
  // the leap-year test follows.
  if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1]) return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;  // 60: a leap second
  // The offset is subtracted to reach UTC: 12:00+02:00 becomes 10:00. A second of 60 simply runs
  // over, so 23:59:60Z becomes 00:00:00 of the next day.
  std::int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month),
                                       static_cast<unsigned>(day)) * 86400 +
                         hour * 3600 + minute * 60 + second - offsetSeconds;
  return Date::fromMicrosecondsSince1970(seconds * 1000000 + fractionUs);
}

}  // namespace

std::optional<Date> parseISO8601(std::string_view text) { return parseDateTime(text, false); }

std::optional<Date> parseISO8601WithFractionalSeconds(std::string_view text) {
  return parseDateTime(text, true);
}

// Finer digits are cut off, not rounded. One microsecond before 1970 becomes second -1 with
// 999,999 µs, then day -1 with second 86,399, and prints as 1969-12-31T23:59:59.999Z. The parser
// reads back only four-digit years.
std::string formatISO8601(Date date, bool withMilliseconds) {
  // Floor division that never negates, so the earliest representable date formats too.
  const std::int64_t us = date.microsecondsSince1970();
  std::int64_t seconds = us / 1000000;
  std::int64_t subUs = us % 1000000;
  if (subUs < 0) {
    seconds -= 1;
    subUs += 1000000;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t secOfDay = seconds % 86400;
  if (secOfDay < 0) {
    days -= 1;
    secOfDay += 86400;
  }
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buffer[64];
  if (withMilliseconds) {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(secOfDay / 3600),
                  static_cast<long long>(secOfDay / 60 % 60), static_cast<long long>(secOfDay % 60),
                  static_cast<long long>(subUs / 1000));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(secOfDay / 3600),
                  static_cast<long long>(secOfDay / 60 % 60),
                  static_cast<long long>(secOfDay % 60));
  }
  return buffer;
}

// tm_wday counts from 0 for Sunday; adding 1 gives the numbering of Calendar::firstWeekday.
int localWeekday(Date date) { return localTime(date).tm_wday + 1; }

int localMinuteOfDay(Date date) {
  std::tm tm = localTime(date);
  return tm.tm_hour * 60 + tm.tm_min;
}

Date startOfLocalDay(Date date) {
  std::tm tm = localTime(date);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // Lets mktime work out whether daylight saving applies at midnight. The flag copied from `date`
  // would put the result an hour off on a day when the clocks change in between.
  tm.tm_isdst = -1;
  return Date::fromSecondsSince1970(static_cast<double>(std::mktime(&tm)));
}

Date nextLocalMidnight(Date date) {
  std::tm tm = localTime(date);
  // This may give day 32; mktime carries it into the next month. Counting by calendar day, not by
  // 86,400 s, also holds on days of 23 or 25 hours.
  tm.tm_mday += 1;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return Date::fromSecondsSince1970(static_cast<double>(std::mktime(&tm)));
}

}  // namespace qm
