#pragma once
// Working hours: the days and the span of each day in which blocking may happen.

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "base/date.h"

namespace qm {

// Declared in the order views list the days.
enum class ScheduleWeekday { monday, tuesday, wednesday, thursday, friday, saturday, sunday };

// Every day, Monday first.
const std::array<ScheduleWeekday, 7>& allScheduleWeekdays();
// The calendar's weekday number: sunday 1, monday 2, … saturday 7.
int scheduleWeekdayRawValue(ScheduleWeekday day);
// Exactly 1…7; any other number gives none.
std::optional<ScheduleWeekday> scheduleWeekdayFromRawValue(std::int64_t rawValue);

struct BlockingSchedule {
  bool isEnabled = false;
  int startMinute = 480;  // minutes after local midnight, 0…1439
  int endMinute = 1200;   // the end minute itself lies outside the hours
  std::set<ScheduleWeekday> weekdays = defaultWeekdays();

  // Monday to Friday, built once.
  static const std::set<ScheduleWeekday>& defaultWeekdays();

  // Whether blocking may happen at `date`, judged by the process's local time (TZ).
  bool isActive(Date date) const;
  // The same for a calendar weekday number (1 Sunday … 7 Saturday) and a minute of that day; a
  // weekday outside 1…7 is never active while the hours are in force.
  bool isActive(int weekday, int minuteOfDay) const;

  friend bool operator==(const BlockingSchedule&, const BlockingSchedule&) = default;
};

}  // namespace qm
