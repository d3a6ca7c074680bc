#pragma once
// The user's calendar: which time zone days are counted in and which weekday starts a week.
// Days are calendar days, not 86,400 s: a day across a daylight-saving change lasts 23 or 25 hours,
// and a week holding one is still seven days.
//
// A Calendar wraps an ICU calendar, which keeps the last time it was given: its queries change that
// state, so they are not const, and a Calendar must not be shared between threads. Copies are
// independent; hand each thread its own.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/date.h"

namespace qm {

class Calendar {
 public:
  // The calendar of the user's locale (LC_ALL, LC_TIME, LANG) in the zone of TZ, else of the
  // system (/etc/localtime), else UTC.
  static Calendar current();
  // An explicit locale ("en_GB", "de_DE") and IANA zone ("Europe/Berlin", "UTC"); absent when the
  // zone is unknown.
  static std::optional<Calendar> make(std::string_view localeID, std::string_view zoneID);

  Calendar(const Calendar& other);
  Calendar& operator=(const Calendar& other);
  Calendar(Calendar&&) noexcept;
  Calendar& operator=(Calendar&&) noexcept;
  ~Calendar();

  // 1 = Sunday … 7 = Saturday, as the locale has it.
  int firstWeekday() const;

  // The first moment of the day holding `date` (01:00 where the zone skips midnight).
  std::optional<Date> startOfDay(Date date);
  // The first moment of the week holding `date`, weeks starting on firstWeekday().
  std::optional<Date> startOfWeek(Date date);
  // `date` moved by `days` calendar days at the same wall-clock time (the next valid time where
  // that time does not exist on the target day).
  std::optional<Date> addingDays(Date date, std::int64_t days);
  // The number of calendar days from the day holding `from` to the day holding `to`; negative
  // when `to` lies on an earlier day. The times of day do not matter.
  std::optional<std::int64_t> daysBetween(Date from, Date to);
  bool isSameDay(Date a, Date b);

  // A running count of calendar days in this zone (the local Julian day number): two times lie on
  // the same day when their numbers are equal, and the difference of two numbers is the number of
  // calendar days between them.
  std::optional<std::int64_t> dayNumber(Date date);

  // Hours × 60 + minutes of the wall-clock time of `date` in this calendar's zone (0 … 1439).
  std::optional<int> minuteOfDay(Date date);

  // The locale's names of the weekdays, Sunday first (index 0 Sunday … 6 Saturday): abbreviated
  // ("Mon" in English, "Mo." in German) or in full ("Monday"). Empty texts when ICU has none.
  std::array<std::string, 7> weekdaySymbols(bool abbreviated) const;

 private:
  struct Impl;
  explicit Calendar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Day numbers and day starts of one calendar, computed once per UTC day met and then looked up,
// for code that asks about many times spread over a limited span (a report over years of
// intervals asks hundreds of thousands of times about a few hundred days).
class CalendarDayCache {
 public:
  explicit CalendarDayCache(Calendar calendar);

  std::optional<std::int64_t> dayNumber(Date date);
  std::optional<Date> startOfDay(Date date);

  Calendar& calendar() { return calendar_; }

 private:
  // The calendar days that meet one UTC day: the one running at its first moment and those
  // starting within it (one, or two where a 23-hour day fits inside).
  struct Span {
    int count = 0;  // 0 when the calendar could not tell
    Date starts[4];
    std::int64_t numbers[4] = {};
  };
  const Span* spanFor(Date date);

  Calendar calendar_;
  std::unordered_map<std::int64_t, Span> spans_;
  std::int64_t lastUTCDay_ = 0;
  const Span* lastSpan_ = nullptr;
};

}  // namespace qm
