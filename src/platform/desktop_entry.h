#pragma once
// The keys of an XDG desktop entry's [Desktop Entry] group, localized keys included, and the
// locale matching by which a desktop shows a localized value ("Name[de_DE]", "Name[de]", "Name").

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A string value as a key file holds it: \ \n \t and \r escaped. "\s" is needed only for a
// leading space, which no value we write has (a quoted argument starts with the quote, a path
// with "/").
std::string escapedDesktopEntryValue(std::string_view value);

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

// ---- The Exec= line, read one way for starting an application, recognising it while it runs and
// checking the autostart entry.

// One argument of an Exec= line: text, and the field codes ("%u" as 'u') of an unquoted word.
struct DesktopEntryExecWord {
  struct Piece {
    std::string text;      // when `fieldCode` is 0
    char fieldCode = '\0';  // the character after "%"
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  std::vector<Piece> pieces;  // adjacent text is one piece

  // The argument when it holds no field code.
  std::optional<std::string> literal() const;
  friend bool operator==(const DesktopEntryExecWord&, const DesktopEntryExecWord&) = default;
};

enum class DesktopEntryExecError { unclosedQuote, trailingPercent };

// The arguments of an Exec= value whose string escapes are undone (\s \n \t \r \\): words
// separated by spaces. A word in double quotes is one argument in which a backslash escapes " `
// $ and \, and whose other characters are taken as written. "%%" is "%" in every word, quoted or
// not, as the format's quoting of arguments asks; any other "%" and the character after it is a
// field code in an unquoted word and plain text in a quoted one (where the format leaves field
// codes undefined). Absent when a quote is not closed or an unquoted word ends in a lone "%".
std::optional<std::vector<DesktopEntryExecWord>> parseDesktopEntryExec(
    std::string_view exec, DesktopEntryExecError* error = nullptr);

// The program an Exec= value starts: its first argument, when the line reads and that argument
// holds no field code.
std::optional<std::string> desktopEntryExecProgram(std::string_view exec);

}  // namespace qm
