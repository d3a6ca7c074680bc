#pragma once
// Unicode-aware text helpers over UTF-8 std::string, backed by ICU.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The first `count` user-perceived characters (extended grapheme clusters) of `text`; a family
// emoji made of several code points counts as one. Invalid UTF-8 is replaced by U+FFFD first.
std::string prefixCharacters(std::string_view text, std::size_t count);
// Number of user-perceived characters.
std::size_t characterCount(std::string_view text);

// Removes Unicode white space and line breaks (White_Space property) from both ends.
std::string trimmedWhitespace(std::string_view text);
// The rest of `text` from its first code point that is not white space; stops there, so a long
// text costs only its leading white space.
std::string_view withoutLeadingWhitespace(std::string_view text);
bool isBlank(std::string_view text);  // empty after trimming
// True when some code point of `text` is Unicode white space or a line break.
bool containsWhitespace(std::string_view text);
// The words between runs of Unicode white space and line breaks (the same property); no empty
// words. Ill-formed bytes are word content.
std::vector<std::string> splitOnWhitespace(std::string_view text);
// The parts of `text` between occurrences of the byte `separator`, empty parts included: "a::b"
// gives "a", "", "b"; an empty text gives one empty part. The views point into `text`.
std::vector<std::string_view> splitOnSeparator(std::string_view text, char separator);

// Full Unicode case folding, for comparisons that ignore letter case.
std::string caseFolded(std::string_view text);
// Unicode lower-case mapping with the root locale (no Turkish dotless i).
std::string lowercased(std::string_view text);
// Compare case-folded texts; canonically equivalent spellings ("é" and "e" + U+0301) are equal.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// An empty needle is found nowhere.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// True when `text` is valid UTF-8.
bool isValidUtf8(std::string_view text);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view text);

// Code points of `loggableText` when the caller names no other bound: a long link still shows
// its scheme, host and path whole.
inline constexpr std::size_t kLoggableTextLength = 256;
// `text` from outside the program as a part of one log line: nothing in it can end the line or
// reach a terminal as a command. Control characters (C0, DEL, C1) and the backslash are written
// as escapes ("\n", "\r", "\t", "\\", "\x1b", "\u009b"), a byte that is not UTF-8 as "\xff".
// When that is longer than `maxLength` code points, it is cut at a code point, never inside an
// escape, to `maxLength` with "…", followed by the original length: "… (65536 bytes)".
std::string loggableText(std::string_view text, std::size_t maxLength = kLoggableTextLength);

// The order a file manager gives file names, under one locale's collation: letter case is
// ignored while accents are not, and digit runs compare by numeric value, so "Pad 9" comes
// before "Pad 10". Texts that differ only in letter case compare equal. Make one per sort and
// reuse it: opening the collation costs far more than a comparison.
class LocalizedStandardComparison {
 public:
  // Under the user's locale (`userLocaleID`).
  LocalizedStandardComparison();
  // Under `localeID` (an ICU locale id). "en_US_POSIX", the locale of an unset or "C"
  // environment, takes the root collation: its own orders ASCII by code point, capitals first.
  explicit LocalizedStandardComparison(std::string_view localeID);

  // Negative, zero or positive as `a` sorts before, with or after `b`. Invalid UTF-8 compares
  // as U+FFFD.
  int compare(std::string_view a, std::string_view b) const;
  bool operator()(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

 private:
  class Collation;
  std::shared_ptr<const Collation> collation_;
};

// Where a typed text occurs in a name, as a file manager's search finds it.
enum class SearchMatch { none, atStart, inside };

// Finds a typed text inside names as a file manager's search does: under one locale's collation
// at its primary strength, so letter case and diacritics are ignored ("eclair" finds "Éclair",
// "strasse" finds "Straße"). A name is searched as the primary weights of its collation elements,
// so a list searched on every keystroke prepares a `Key` per name once, and a `Pattern` per typed
// text. Safe to use from several threads.
class LocalizedStandardSearch {
 public:
  // Under the user's locale (`userLocaleID`).
  LocalizedStandardSearch();
  // Under `localeID` (an ICU locale id); "en_US_POSIX" takes the root collation.
  explicit LocalizedStandardSearch(std::string_view localeID);

  // A text prepared for searching. Invalid UTF-8 counts as U+FFFD.
  class Key {
   public:
    Key() = default;

   private:
    friend class LocalizedStandardSearch;
    std::vector<std::uint32_t> weights_;
    std::string folded_;  // without collation data: the case-folded text
  };

  class Pattern {
   public:
    // Where the pattern first occurs in the text: at its first character, further on, or
    // nowhere. An empty pattern (or one of characters the collation ignores) occurs nowhere.
    SearchMatch match(const Key& text) const;

   private:
    friend class LocalizedStandardSearch;
    Key key_;
  };

  Key key(std::string_view text) const;
  Pattern pattern(std::string_view needle) const;
  // The same for one text: `pattern(needle).match(key(text))`.
  SearchMatch match(std::string_view needle, std::string_view text) const;

 private:
  class Collation;
  std::shared_ptr<const Collation> collation_;
};

}  // namespace qm
