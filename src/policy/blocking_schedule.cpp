/*
 * Judges whether a moment lies within the working hours and converts weekdays to calendar numbers
 * and back. The check by date works out the local weekday and minute, then leaves the rules to the
 * check by numbers.
 */
#include "policy/blocking_schedule.h"

namespace qm {

const std::array<ScheduleWeekday, 7>& allScheduleWeekdays() {
  static const std::array<ScheduleWeekday, 7> days = {
      ScheduleWeekday::monday, ScheduleWeekday::tuesday,  ScheduleWeekday::wednesday,
      ScheduleWeekday::thursday, ScheduleWeekday::friday, ScheduleWeekday::saturday,
      ScheduleWeekday::sunday};
  return days;
}

int scheduleWeekdayRawValue(ScheduleWeekday day) {
  // Monday is the calendar's day 2; Sunday, last in our order, is day 1.
  return day == ScheduleWeekday::sunday ? 1 : static_cast<int>(day) + 2;
}

std::optional<ScheduleWeekday> scheduleWeekdayFromRawValue(std::int64_t rawValue) {
  if (rawValue < 1 || rawValue > 7) return std::nullopt;
  if (rawValue == 1) return ScheduleWeekday::sunday;
  // Undoes the shift by two: 2 gives Monday, 7 gives Saturday.
  return static_cast<ScheduleWeekday>(rawValue - 2);
}

const std::set<ScheduleWeekday>& BlockingSchedule::defaultWeekdays() {
  static const std::set<ScheduleWeekday> days = {
      ScheduleWeekday::monday, ScheduleWeekday::tuesday, ScheduleWeekday::wednesday,
      ScheduleWeekday::thursday, ScheduleWeekday::friday};
  return days;
}

bool BlockingSchedule::isActive(Date date) const {
  if (!isEnabled) return true;
  return isActive(localWeekday(date), localMinuteOfDay(date));
}

bool BlockingSchedule::isActive(int weekday, int minuteOfDay) const {
  if (!isEnabled) return true;
  auto today = scheduleWeekdayFromRawValue(weekday);
  if (!today) return false;
  const bool todayListed = weekdays.contains(*today);
  // Equal start and end minutes mean the whole day, not an empty span.
  if (startMinute == endMinute) return todayListed;
  if (startMinute < endMinute) {
    return todayListed && startMinute <= minuteOfDay && minuteOfDay < endMinute;
  }
  // Hours across midnight: the early-morning tail belongs to the day on which they began.
  if (minuteOfDay >= endMinute) return todayListed && minuteOfDay >= startMinute;
  // With Friday listed and hours from 1320 to 360, Saturday at minute 120 is active because Friday
  // is listed. Sunday, 1, steps back to Saturday, 7, so the number stays valid and the optional
  // holds a day.
  auto yesterday = scheduleWeekdayFromRawValue(weekday == 1 ? 7 : weekday - 1);
  return weekdays.contains(*yesterday);
}

}  // namespace qm
