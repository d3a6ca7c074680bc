#pragma once
// An absolute point in time with microsecond precision, and the conversions the agents' files and
// our own formats use. Nothing here reads the clock: "now" is always passed in.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class Date {
 public:
  // Seconds between 1970-01-01T00:00:00Z and the reference date 2001-01-01T00:00:00Z.
  static constexpr double kReferenceDateOffsetSeconds = 978307200.0;

  constexpr Date() = default;  // 1970-01-01T00:00:00Z

  static constexpr Date fromMicrosecondsSince1970(std::int64_t us) { return Date(us); }
  // Non-finite or far out-of-range values are clamped to distantPast()/distantFuture().
  static Date fromMillisecondsSince1970(double ms);
  static Date fromSecondsSince1970(double seconds);
  static Date fromSecondsSinceReferenceDate(double seconds);

  // Year 1 and year 4001: earlier and later than any real time.
  static constexpr Date distantPast() { return Date(-62135596800LL * 1000000LL); }
  static constexpr Date distantFuture() { return Date(64092211200LL * 1000000LL); }

  constexpr std::int64_t microsecondsSince1970() const { return us_; }
  double millisecondsSince1970() const { return static_cast<double>(us_) / 1e3; }
  double secondsSince1970() const { return static_cast<double>(us_) / 1e6; }
  double secondsSinceReferenceDate() const {
    return secondsSince1970() - kReferenceDateOffsetSeconds;
  }

  Date addingSeconds(double seconds) const;
  // this − other, in seconds.
  double secondsSince(Date other) const { return static_cast<double>(us_ - other.us_) / 1e6; }

  friend constexpr auto operator<=>(Date, Date) = default;
  friend constexpr bool operator==(Date, Date) = default;

 private:
  constexpr explicit Date(std::int64_t us) : us_(us) {}
  std::int64_t us_ = 0;
};

// The nearest whole second, halves away from zero (1000.5 s gives 1001 s, −1000.5 s gives
// −1001 s). Near the ends of the range, where that second cannot be represented, the whole second
// toward zero.
Date nearestWholeSecond(Date date);

// ISO 8601 / RFC 3339 date-times: "2026-03-01T10:00:00Z", "2026-03-01T10:00:00.123Z",
// "2026-03-01T10:00:00+01:00". A date-time without a zone designator is refused.
std::optional<Date> parseISO8601(std::string_view text);
// The same, but the seconds must carry a fraction ("…:07.123Z"); "…:07Z" is refused. Digits past
// the microsecond are dropped.
std::optional<Date> parseISO8601WithFractionalSeconds(std::string_view text);
// "2026-03-01T10:00:00Z", or with milliseconds "2026-03-01T10:00:00.123Z".
std::string formatISO8601(Date date, bool withMilliseconds = false);

// Local-calendar helpers; they follow the TZ environment variable like every C library call.
// Weekday 1 = Sunday … 7 = Saturday.
int localWeekday(Date date);
int localMinuteOfDay(Date date);  // 0 … 1439
Date startOfLocalDay(Date date);
Date nextLocalMidnight(Date date);  // the first local midnight strictly after `date`

}  // namespace qm
