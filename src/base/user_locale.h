#pragma once
// The user's locale as the environment names it, for calendars and formatted texts.

#include <string>
#include <string_view>

namespace qm {

// The ICU locale id of LC_ALL, else LC_TIME, else LANG (the first one set and not empty), with
// the POSIX codeset and modifier dropped: "de_DE.UTF-8" gives "de_DE". Unset, "C" and "POSIX" give
// "en_US_POSIX".
std::string userLocaleID();

// The same conversion for one POSIX locale name.
std::string localeIDFromPosixName(std::string_view name);

}  // namespace qm
