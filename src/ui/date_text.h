#pragma once
// Dates written for the user's locale.

#include <string>
#include <string_view>

#include "base/date.h"

namespace qm {

// The abbreviated month, the day, the hour in the locale's own form (with its AM/PM marker where
// it uses one) and the minute; no year, no seconds. `localeID` (an ICU locale such as "en_US")
// and `timeZoneID` (an Olson name such as "Europe/Berlin") default to the user's when empty.
std::string monthDayTimeText(Date date, std::string_view localeID = {},
                             std::string_view timeZoneID = {});

}  // namespace qm
