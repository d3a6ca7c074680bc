/*
 * Answers questions about calendar days (where days and weeks start, day numbers, shifts by days,
 * weekday names) through ICU. A query about a time first loads it into the one ICU calendar the
 * object owns, then reads or changes fields, so it does not depend on the query before. Times are
 * floored from microseconds to ICU's milliseconds on the way in and range-checked on the way out.
 * A missing ICU calendar or a failed call ends in an absent or default result. The day cache at
 * the end keeps the day starts that touch a UTC day and asks the calendar directly where that did
 * not work.
 */
#include "base/calendar.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <string>

#include "base/user_locale.h"

namespace qm {

// Defined here and only declared in the header, so users of the header need no ICU headers.
struct Calendar::Impl {
  std::unique_ptr<icu::Calendar> calendar;  // null when ICU could not make one
};

namespace {

constexpr std::int64_t kMicrosecondsPerMillisecond = 1000;
constexpr std::int64_t kMicrosecondsPerDay = 86'400'000'000;
// More calendar days than the whole range of Date holds.
constexpr std::int64_t kMaximumDayShift = 2'000'000;

// C++ division truncates toward zero; this rounds down instead. For a = -1 and b = 1000 the
// quotient is 0 with a remainder and differing signs, so the result is -1.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Whole milliseconds of `date`, rounded down; ICU counts no finer.
UDate wholeMilliseconds(Date date) {
  return static_cast<UDate>(floorDivide(date.microsecondsSince1970(), kMicrosecondsPerMillisecond));
}

// A time outside the range of Date comes back absent, whereas Date's own factories taking a double
// clamp it to the nearest end.
std::optional<Date> dateFromMilliseconds(UDate ms, std::int64_t extraMicroseconds = 0) {
  if (!std::isfinite(ms)) return std::nullopt;
  double us = ms * 1e3 + static_cast<double>(extraMicroseconds);
  if (us < static_cast<double>(Date::distantPast().microsecondsSince1970()) ||
      us > static_cast<double>(Date::distantFuture().microsecondsSince1970())) {
    return std::nullopt;
  }
  return Date::fromMicrosecondsSince1970(static_cast<std::int64_t>(std::llround(us)));
}

// Takes over `zone`. createInstance adopts the pointer even when it fails, hence the release() in
// the call and no cleanup afterwards.
std::unique_ptr<icu::Calendar> makeICUCalendar(std::unique_ptr<icu::TimeZone> zone,
                                               const icu::Locale& locale) {
  if (!zone || locale.isBogus()) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(zone.release(), locale, status));
  if (U_FAILURE(status)) return nullptr;
  // A day starts at its first existing moment: where midnight is skipped that is the first valid
  // time after it, and where midnight happens twice, the earlier one.
  calendar->setLenient(true);
  // ICU honours this option only in lenient mode.
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return calendar;
}

// createTimeZone answers an ID it does not know with the special unknown zone, which behaves like
// GMT, not with null. Without this test a misspelt zone would silently count days in GMT.
bool isUnknownZone(const icu::TimeZone& zone) { return zone == icu::TimeZone::getUnknown(); }

// Moves `calendar` to the first moment of the day it is set to.
void moveToStartOfDay(icu::Calendar& calendar) {
  // set() only records the fields; the time is worked out at the caller's next getTime, which is
  // also where an error shows up.
  calendar.set(UCAL_HOUR_OF_DAY, 0);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
}

}  // namespace

// `impl` must not be null, since the methods use it unchecked; the ICU calendar inside it may be.
Calendar::Calendar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Clones the ICU calendar, so queries on one copy do not disturb the time set in the other.
Calendar::Calendar(const Calendar& other) : impl_(std::make_unique<Impl>()) {
  if (other.impl_->calendar) impl_->calendar.reset(other.impl_->calendar->clone());
}

Calendar& Calendar::operator=(const Calendar& other) {
  // The copy is finished before the old state is dropped, so an exception while copying leaves
  // this object as it was.
  if (this != &other) *this = Calendar(other);
  return *this;
}

// Defaulted here because destroying the unique_ptr needs the complete Impl. A moved-from Calendar
// has no Impl left: only assign to it or destroy it.
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;
Calendar::~Calendar() = default;

Calendar Calendar::current() {
  icu::Locale locale(userLocaleID().c_str());
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (!zone || isUnknownZone(*zone)) zone.reset(icu::TimeZone::createTimeZone("UTC"));
  auto calendar = makeICUCalendar(std::move(zone), locale);
  // The first attempt used up the zone, so the fallback gives up both the locale and the zone.
  if (!calendar) {
    calendar = makeICUCalendar(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("UTC")),
                               icu::Locale::getRoot());
  }
  return Calendar(std::make_unique<Impl>(Impl{std::move(calendar)}));
}

std::optional<Calendar> Calendar::make(std::string_view localeID, std::string_view zoneID) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(zoneID.data(), static_cast<int32_t>(zoneID.size())))));
  // Unlike current(), an unknown zone is refused and not replaced by UTC.
  if (!zone || isUnknownZone(*zone)) return std::nullopt;
  auto calendar = makeICUCalendar(std::move(zone), icu::Locale(std::string(localeID).c_str()));
  if (!calendar) return std::nullopt;
  return Calendar(std::make_unique<Impl>(Impl{std::move(calendar)}));
}

int Calendar::firstWeekday() const {
  if (!impl_->calendar) return 1;
  UErrorCode status = U_ZERO_ERROR;
  int first = impl_->calendar->getFirstDayOfWeek(status);
  return U_SUCCESS(status) ? first : 1;
}

std::optional<Date> Calendar::startOfDay(Date date) {
  icu::Calendar* calendar = impl_->calendar.get();
  if (!calendar) return std::nullopt;
  // ICU calls do nothing once `status` holds a failure, so one check after the last call covers
  // the whole sequence.
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(wholeMilliseconds(date), status);
  moveToStartOfDay(*calendar);
  UDate start = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return dateFromMilliseconds(start);
}

std::optional<Date> Calendar::startOfWeek(Date date) {
  icu::Calendar* calendar = impl_->calendar.get();
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(wholeMilliseconds(date), status);
  int weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
  int first = calendar->getFirstDayOfWeek(status);
  if (U_FAILURE(status)) return std::nullopt;
  // Steps back 0 to 6 days. With weeks starting on Monday (2), a Sunday (1) gives (1 - 2 + 7) % 7
  // = 6 and a Wednesday (4) gives 2. The time is cleared after the move, so the start is resolved
  // on the target day, with that day's offset.
  calendar->add(UCAL_DATE, -((weekday - first + 7) % 7), status);
  moveToStartOfDay(*calendar);
  UDate start = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return dateFromMilliseconds(start);
}

std::optional<Date> Calendar::addingDays(Date date, std::int64_t days) {
  icu::Calendar* calendar = impl_->calendar.get();
  // The limit also keeps `days` within int32_t for the cast below.
  if (!calendar || days > kMaximumDayShift || days < -kMaximumDayShift) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UDate ms = wholeMilliseconds(date);
  calendar->setTime(ms, status);
  calendar->add(UCAL_DATE, static_cast<int32_t>(days), status);
  UDate moved = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU keeps whole milliseconds; carry the microseconds below them over.
  return dateFromMilliseconds(moved,
                              date.microsecondsSince1970() - static_cast<std::int64_t>(ms) * 1000);
}

std::optional<std::int64_t> Calendar::dayNumber(Date date) {
  icu::Calendar* calendar = impl_->calendar.get();
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(wholeMilliseconds(date), status);
  int32_t number = calendar->get(UCAL_JULIAN_DAY, status);
  if (U_FAILURE(status)) return std::nullopt;
  return number;
}

std::optional<int> Calendar::minuteOfDay(Date date) {
  icu::Calendar* calendar = impl_->calendar.get();
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(wholeMilliseconds(date), status);
  int hour = calendar->get(UCAL_HOUR_OF_DAY, status);
  int minute = calendar->get(UCAL_MINUTE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return hour * 60 + minute;
}

std::array<std::string, 7> Calendar::weekdaySymbols(bool abbreviated) const {
  std::array<std::string, 7> symbols;
  if (!impl_->calendar) return symbols;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = impl_->calendar->getLocale(ULOC_ACTUAL_LOCALE, status);
  if (U_FAILURE(status)) {
    // A failed status would make the constructor below do nothing, so it is cleared before going
    // on with the root locale.
    status = U_ZERO_ERROR;
    locale = icu::Locale::getRoot();
  }
  icu::DateFormatSymbols formatSymbols(locale, status);
  if (U_FAILURE(status)) return symbols;
  int32_t count = 0;
  // The array belongs to `formatSymbols` and is valid only as long as that object lives.
  const icu::UnicodeString* names = formatSymbols.getWeekdays(
      count, icu::DateFormatSymbols::FORMAT,
      abbreviated ? icu::DateFormatSymbols::ABBREVIATED : icu::DateFormatSymbols::WIDE);
  // ICU's list is indexed by UCAL_SUNDAY (1) … UCAL_SATURDAY (7); its first entry is empty.
  for (int day = 0; day < 7 && UCAL_SUNDAY + day < count; ++day) {
    // toUTF8String appends, which works here because each text is still empty.
    names[UCAL_SUNDAY + day].toUTF8String(symbols[static_cast<std::size_t>(day)]);
  }
  return symbols;
}

std::optional<std::int64_t> Calendar::daysBetween(Date from, Date to) {
  auto a = dayNumber(from);
  auto b = dayNumber(to);
  if (!a || !b) return std::nullopt;
  return *b - *a;
}

bool Calendar::isSameDay(Date a, Date b) {
  // When either day cannot be told, the answer is false.
  auto days = daysBetween(a, b);
  return days && *days == 0;
}

// ---------------------------------------------------------------------------------------------

CalendarDayCache::CalendarDayCache(Calendar calendar) : calendar_(std::move(calendar)) {}

// Finds or builds the span of the UTC day holding `date`. In Berlin in winter (UTC+1), UTC day 10
// January gets two starts: 9 January 23:00 UTC and 10 January 23:00 UTC. A span that failed is
// stored too, with count 0, so building it is not tried again.
const CalendarDayCache::Span* CalendarDayCache::spanFor(Date date) {
  std::int64_t utcDay = floorDivide(date.microsecondsSince1970(), kMicrosecondsPerDay);
  // Neighbouring questions often fall on the same UTC day and skip the map. The pointer outlives
  // later insertions, because an unordered_map does not move its elements when it rehashes.
  if (lastSpan_ && utcDay == lastUTCDay_) return lastSpan_;
  auto [entry, inserted] = spans_.try_emplace(utcDay);
  Span& span = entry->second;
  if (inserted) {
    const Date first = Date::fromMicrosecondsSince1970(utcDay * kMicrosecondsPerDay);
    const Date end = Date::fromMicrosecondsSince1970((utcDay + 1) * kMicrosecondsPerDay);
    auto start = calendar_.startOfDay(first);
    auto number = calendar_.dayNumber(first);
    if (start && number) {
      span.starts[0] = *start;
      span.numbers[0] = *number;
      span.count = 1;
      // Each following day starts at the start of the day one calendar day later; a day the zone
      // skipped entirely shows up as a jump of two in the numbers.
      while (true) {
        // One day after a start need not be a start: where midnight was skipped the day began at
        // 01:00, and adding a day gives 01:00 again. startOfDay brings that back to midnight.
        auto later = calendar_.addingDays(span.starts[span.count - 1], 1);
        auto next = later ? calendar_.startOfDay(*later) : std::nullopt;
        auto nextNumber = next ? calendar_.dayNumber(*next) : std::nullopt;
        // A start that does not advance would keep this loop running forever, so it counts as a
        // failure.
        if (!next || !nextNumber || *next <= span.starts[span.count - 1]) {
          span.count = 0;  // the calendar cannot tell: answer each question directly
          break;
        }
        // A day starting exactly at `end` belongs to the span of the next UTC day.
        if (*next >= end) break;
        // All four slots are taken and another start still falls inside the UTC day.
        if (span.count == 4) {
          span.count = 0;
          break;
        }
        span.starts[span.count] = *next;
        span.numbers[span.count] = *nextNumber;
        ++span.count;
      }
    }
  }
  lastUTCDay_ = utcDay;
  lastSpan_ = &span;
  return lastSpan_;
}

std::optional<std::int64_t> CalendarDayCache::dayNumber(Date date) {
  const Span* span = spanFor(date);
  if (span->count == 0) return calendar_.dayNumber(date);
  // Searches back from the latest start for the last one not after `date`. Index 0 needs no test,
  // as that day was already running when the UTC day began.
  int i = span->count - 1;
  while (i > 0 && span->starts[i] > date) --i;
  return span->numbers[i];
}

std::optional<Date> CalendarDayCache::startOfDay(Date date) {
  const Span* span = spanFor(date);
  if (span->count == 0) return calendar_.startOfDay(date);
  int i = span->count - 1;
  while (i > 0 && span->starts[i] > date) --i;
  return span->starts[i];
}

}  // namespace qm
