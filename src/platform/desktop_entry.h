#pragma once
// The keys of an XDG desktop entry's [Desktop Entry] group, localized keys included, and the
// locale matching by which a desktop shows a localized value ("Name[de_DE]", "Name[de]", "Name").

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Key ("Name", "Name[de_DE@euro]") to value, with the escapes \s \n \t \r \\ undone. A key
// given twice keeps its first value.
using DesktopEntryValues = std::map<std::string, std::string, std::less<>>;

// The keys of the first group named `group` in a key file (desktop entries, mimeapps.list). A
// repeated group is an error in the format; its keys do not join the first one's. Absent when
// there is no such group.
std::optional<DesktopEntryValues> keyFileGroup(std::string_view text, std::string_view group);

// The [Desktop Entry] group; absent when the text has none.
std::optional<DesktopEntryValues> desktopEntryValues(std::string_view text);

// The locale desktop entries are shown in: LC_ALL, else LC_MESSAGES, else LANG (the first that
// is set and not empty), in its POSIX form ("de_DE.UTF-8@euro"). Empty for "C", "POSIX" or none.
std::string messagesLocaleName();

// The value of `key` localized for `posixLocale`, tried in the order of the desktop-entry
// format: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang (the codeset is ignored).
// Absent when none of those is present; the unlocalized key is not consulted.
std::optional<std::string> localizedDesktopEntryValue(const DesktopEntryValues& values,
                                                      std::string_view key,
                                                      std::string_view posixLocale);

// The name a desktop shows for an entry: Name localized for `posixLocale`, else Name (also when
// empty). Absent when the entry has no Name.
std::optional<std::string> desktopEntryName(const DesktopEntryValues& values,
                                            std::string_view posixLocale);

}  // namespace qm
