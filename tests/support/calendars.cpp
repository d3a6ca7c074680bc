/*
 * Turns texts into dates and calendars; a text that gives none records a non-fatal failure and
 * yields a fallback value, so the calling test keeps running.
 */
#include "support/calendars.h"

#include <gtest/gtest.h>

namespace qm::test {

Date dateAt(std::string_view iso8601) {
  auto date = parseISO8601(iso8601);
  if (!date) ADD_FAILURE() << "not a date: " << iso8601;
  return date.value_or(Date());
}

Calendar calendarIn(std::string_view localeID, std::string_view zoneID) {
  auto calendar = Calendar::make(localeID, zoneID);
  if (!calendar) {
    ADD_FAILURE() << "no calendar for " << localeID << " in " << zoneID;
    return Calendar::current();
  }
  return *calendar;
}

}  // namespace qm::test
