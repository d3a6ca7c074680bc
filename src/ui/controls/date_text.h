#pragma once
// Dates written for the user's locale.

#include <string>
#include <string_view>

#include "base/date.h"

namespace qm {

// `date` with the fields of an ICU skeleton, laid out as the locale orders them: "jmm" is the
// hour in the locale's own form (with its abbreviated AM/PM marker where it uses one) and the
// minute; "MMMd" adds the abbreviated month and the day, "EEE" the abbreviated weekday.
// `localeID` (an ICU locale such as "en_US") and `timeZoneID` (an Olson name such as
// "Europe/Berlin") default to the user's (`userLocaleID()`, and the zone of TZ, else the
// system's) when empty. Empty when ICU cannot format.
std::string skeletonDateText(Date date, std::u16string_view skeleton,
                             std::string_view localeID = {}, std::string_view timeZoneID = {});

// The span from `from` to `to` with the fields of `skeleton`, as the locale writes a range
// ("Jan 13 – 19", "Dec 30 – Jan 5" for "MMMd"). Locale and zone as for `skeletonDateText`.
std::string skeletonDateIntervalText(Date from, Date to, std::u16string_view skeleton,
                                     std::string_view localeID = {},
                                     std::string_view timeZoneID = {});

// The abbreviated month, the day, the hour in the locale's own form (with its AM/PM marker where
// it uses one) and the minute; no year, no seconds ("MMMdjmm").
std::string monthDayTimeText(Date date, std::string_view localeID = {},
                             std::string_view timeZoneID = {});

}  // namespace qm
