#pragma once
// Fixed times and calendars for tests: written as texts, failing the test when a text is wrong.

#include <string_view>

#include "base/calendar.h"
#include "base/date.h"

namespace qm::test {

// "2025-01-15T15:00:00+01:00"
Date dateAt(std::string_view iso8601);
// A calendar of an explicit locale and zone ("de_DE", "Europe/Berlin").
Calendar calendarIn(std::string_view localeID, std::string_view zoneID);

}  // namespace qm::test
