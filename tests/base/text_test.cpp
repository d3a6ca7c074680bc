/*
 * Checks the UTF-8 text helpers: counting and cutting by user-perceived characters, repairing bad
 * bytes, escaping for logs, trimming, splitting, and comparing or searching by language rules.
 * Nearly all tests run a table of inputs and expected results through one helper, often with a
 * second helper that must agree. Ill-formed bytes recur throughout, since helpers that transform
 * text replace them with U+FFFD while those that only cut keep the original bytes. The
 * locale-aware classes are constructed with a locale name and then asked to compare, or to prepare
 * patterns and keys for matching.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace qm {
namespace {

// Four emoji joined by three zero-width joiners: 7 code points and 25 bytes, yet one character to
// a reader. A cut by bytes or code points would break it.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 👨‍👩‍👧‍👦
const std::string kReplacement = "\uFFFD";

TEST(Text, CountsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  // Regional indicators pair up from the left, so four of them make two flags. A carriage return
  // with its line feed counts once.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {kFamily, 1},
      {"a" + kFamily + "b", 3},
      {"e\u0301", 1},                         // e + combining acute
      {"\u0915\u094D\u0937", 1},              // Devanagari conjunct क्ष
      {"a\u0308\u0301\u0323", 1},             // stacked combining marks
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},  // two flags
      {"\U0001F44D\U0001F3FD", 1},            // thumbs up with skin tone
      {"\r\n", 1},
      {"Stra\u00DFe", 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(characterCount(c.text), c.count) << c.text;
  }
}

TEST(Text, PrefixKeepsClustersWhole) {
  EXPECT_EQ(prefixCharacters(kFamily + "xyz", 1), kFamily);
  // The three characters are a, b and the whole family; a limit of 2 stops in front of it.
  EXPECT_EQ(prefixCharacters("ab" + kFamily + "cd", 3), "ab" + kFamily);
  EXPECT_EQ(prefixCharacters("ab" + kFamily + "cd", 2), "ab");
  EXPECT_EQ(prefixCharacters("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301");
  EXPECT_EQ(prefixCharacters("abc", 0), "");
  EXPECT_EQ(prefixCharacters("abc", 3), "abc");
  EXPECT_EQ(prefixCharacters("abc", 500), "abc");
  EXPECT_EQ(prefixCharacters("", 5), "");
}

TEST(Text, PrefixOfLongTextCountsFiveHundred) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += kFamily;
  std::string prefix = prefixCharacters(text, 500);
  EXPECT_EQ(characterCount(prefix), 500u);
  // 500 times 25 bytes is 12500, so the cut fell exactly between two families.
  EXPECT_EQ(prefix.size(), 500 * kFamily.size());
}

TEST(Text, InvalidUtf8IsReplacedNotFatal) {
  // The literal is split because b and c are hex digits and would otherwise join the \xFF escape.
  EXPECT_EQ(prefixCharacters("a\xFF" "bc", 2), "a" + kReplacement);
  EXPECT_EQ(characterCount("a\xFF" "b"), 3u);
  EXPECT_EQ(characterCount("\xE2\x82"), 1u);  // truncated sequence is one replacement
  EXPECT_EQ(caseFolded("A\xC3"), "a" + kReplacement);
  EXPECT_EQ(lowercased("\xF0\x9F" "X"), kReplacement + "x");
  // The bad byte becomes U+FFFD on both sides and so matches itself, while the two valid bytes
  // after it fold from Ä to ä.
  EXPECT_TRUE(equalsIgnoringCase("A\xFF\xC3\x84", "a\xFF\xC3\xA4"));
  EXPECT_TRUE(containsIgnoringCase("\xC0xY\xFE", "xy"));
  EXPECT_EQ(trimmedWhitespace(" \xFF "), "\xFF");  // trimming keeps the bytes it does not cut
  EXPECT_FALSE(isBlank("\xFF"));
}

TEST(Text, RepairsAndValidatesUtf8) {
  struct Case {
    std::string input;
    std::string repaired;
  };
  // A sequence cut short gives one U+FFFD for the part that was valid so far. Where the second
  // byte already cannot follow the first, as in ED A0 80, every byte is replaced on its own,
  // giving three.
  const Case cases[] = {
      {"plain", "plain"},
      {"\u00E4\u20AC\U0001F600", "\u00E4\u20AC\U0001F600"},
      {"\xFF", kReplacement},
      {"a\xC3", "a" + kReplacement},                               // truncated at the end
      {"\xE2\x82" "a", kReplacement + "a"},                        // maximal subpart: one U+FFFD
      {"\xC0\xAF", kReplacement + kReplacement},                   // overlong '/'
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // UTF-16 surrogate
      {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},  // > U+10FFFF
      {"\x80" "b", kReplacement + "b"},                            // stray continuation byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},            // NUL is valid UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repairedUtf8(c.input), c.repaired);
    // Text is valid exactly when repair leaves it unchanged, and the next line requires that
    // repaired text is itself valid.
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.repaired);
    EXPECT_TRUE(isValidUtf8(repairedUtf8(c.input)));
  }
}

// Nothing of the text can end a log line or reach a terminal as a command, and a long text is cut
// to a readable length without splitting a character or an escape.
TEST(Text, LoggableTextEscapesControlsAndCutsLongTexts) {
  struct Case {
    std::string text;
    std::size_t maxLength;
    std::string logged;
  };
  // The limit counts characters of the escaped output, including the ellipsis but not the size
  // note. With limit 5, "ab", the two characters of \n and the ellipsis fill it. With limit 4,
  // "abc\n" would need 5, so the escape is dropped whole. The note gives the bytes of the
  // original: one a and five euro signs of 3 bytes make 16.
  const Case cases[] = {
      {"quillmere://settings/devices", kLoggableTextLength, "quillmere://settings/devices"},
      {"", kLoggableTextLength, ""},
      {"x\n[fault] forged", kLoggableTextLength, "x\\n[fault] forged"},
      {"\r\t\\n", kLoggableTextLength, "\\r\\t\\\\n"},
      {"\x1b[2J\x1b]0;title\x07", kLoggableTextLength, "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("a\0b", 3) + "\x7f", kLoggableTextLength, "a\\x00b\\x7f"},
      // C1 controls as code points (CSI, NEL), and as single bytes that are not UTF-8.
      {"\u009b31m\u0085", kLoggableTextLength, "\\u009b31m\\u0085"},
      {"\x9b" "31m\xff", kLoggableTextLength, "\\x9b31m\\xff"},
      {"\xe2\x82", kLoggableTextLength, "\\xe2\\x82"},  // a character cut short
      {"caf\u00e9 \u20ac " + kFamily, kLoggableTextLength, "caf\u00e9 \u20ac " + kFamily},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd\u2026 (6 bytes)"},
      {"a\u20ac\u20ac\u20ac\u20ac\u20ac", 5, "a\u20ac\u20ac\u20ac\u2026 (16 bytes)"},
      {"abc\n", 4, "abc\u2026 (4 bytes)"},
      {"ab\ncd", 5, "ab\\n\u2026 (5 bytes)"},
      {std::string(64 * 1024, 'a'), kLoggableTextLength,
       std::string(kLoggableTextLength - 1, 'a') + "\u2026 (65536 bytes)"},
  };
  for (const auto& c : cases) {
    // A failure prints the expected escaped text, so the raw control characters do not reach the
    // terminal.
    EXPECT_EQ(loggableText(c.text, c.maxLength), c.logged) << c.logged;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaks) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  const Case cases[] = {
      {"  hello  ", "hello"},
      {"\u00A0\u2003hello world\u2003\u00A0", "hello world"},
      {"\n\r\t\v\fhi\r\n", "hi"},
      {"\u2028\u2029\u0085\u3000x\u1680", "x"},
      {"a \u00A0 b", "a \u00A0 b"},        // inner white space stays
      {"\u200Bword\u200B", "\u200Bword\u200B"},  // zero-width space is not white space
      {" \u00A0\n ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimmedWhitespace(c.input), c.trimmed) << c.input;
    EXPECT_EQ(isBlank(c.input), c.trimmed.empty()) << c.input;
    // Trailing white space is still there at this point, so only the leading bytes are compared: "
    // hello  " becomes "hello  ", of which the first five count.
    EXPECT_EQ(withoutLeadingWhitespace(c.input).substr(0, c.trimmed.size()), c.trimmed)
        << c.input;
  }
}

TEST(Text, FindsWhiteSpaceAnywhere) {
  EXPECT_TRUE(containsWhitespace("exa mple"));
  EXPECT_TRUE(containsWhitespace("a\u00A0b"));
  EXPECT_TRUE(containsWhitespace("a\nb"));
  EXPECT_TRUE(containsWhitespace("\u3000"));
  EXPECT_FALSE(containsWhitespace("a\u200Bb"));  // zero-width space is not white space
  // A0 alone is a no-break space in Latin-1, but in UTF-8 it is a stray continuation byte.
  EXPECT_FALSE(containsWhitespace("\xFF\xA0"));   // ill-formed bytes are not white space
  EXPECT_FALSE(containsWhitespace(""));
}

TEST(Text, SplitsOnUnicodeWhiteSpaceAndLineBreaks) {
  struct Case {
    std::string input;
    std::vector<std::string> words;
  };
  // A run of mixed white space separates just once and the ends add no empty words, so blank text
  // gives an empty list. Bad bytes stay in their word unchanged.
  const Case cases[] = {
      {"one two", {"one", "two"}},
      {"  one \t\r\n two\u2028\u2029three\u00A0\u3000 ", {"one", "two", "three"}},
      {"\u200Bzero-width\u200B stays", {"\u200Bzero-width\u200B", "stays"}},
      {"bad\xFF byte", {"bad\xFF", "byte"}},
      {" \n\u0085 ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitOnWhitespace(c.input), c.words) << c.input;
}

TEST(Text, FoldsAndLowercasesBeyondAscii) {
  // Folding is for comparing and may lengthen the text, here ß to ss; lower-casing is not a
  // substitute for it.
  EXPECT_EQ(caseFolded("Stra\u00DFe"), "strasse");
  EXPECT_EQ(caseFolded("\u00C4RGER"), "\u00E4rger");
  EXPECT_EQ(lowercased("\u00C4RGER"), "\u00E4rger");
  EXPECT_EQ(lowercased("Stra\u00DFe"), "stra\u00DFe");  // lower-casing keeps ß
  EXPECT_EQ(lowercased("TITLE"), "title");              // root locale: I becomes i, not ı
  EXPECT_EQ(lowercased("User@Example.COM"), "user@example.com");
}

TEST(Text, ComparesIgnoringCase) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // Folding alone is not enough for the composed and decomposed É, which are equal only after
  // normalization. Accents are kept, so Ä and A differ.
  const Case cases[] = {
      {"STRASSE", "stra\u00DFe", true},
      {"\u00C4rger", "\u00E4rger", true},
      {"User@Example.com", "user@example.COM", true},
      {"\u03A3\u0399\u03A3\u03A5\u03A6\u039F\u03A3", "\u03C3\u03B9\u03C3\u03C5\u03C6\u03BF\u03C2",
       true},                                  // Greek final sigma
      {"\u00C9cole", "e\u0301cole", true},      // composed vs decomposed
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"\u00C4rger", "Arger", false},           // diacritics still count
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // The swapped call checks that the result does not depend on which side needed folding.
    EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Text, ContainsIgnoringCase) {
  EXPECT_TRUE(containsIgnoringCase("item/commandExecution/requestApproval", "approval"));
  EXPECT_TRUE(containsIgnoringCase("Die STRASSE ist lang", "stra\u00DFe"));
  EXPECT_TRUE(containsIgnoringCase("Kein \u00C4RGER heute", "\u00E4rger"));
  EXPECT_TRUE(containsIgnoringCase("abc", "ABC"));
  EXPECT_FALSE(containsIgnoringCase("approve", "approval"));
  // An empty needle is found nowhere, unlike with std::string::find, which would report position
  // 0.
  EXPECT_FALSE(containsIgnoringCase("abc", ""));
  EXPECT_FALSE(containsIgnoringCase("", "a"));
}

TEST(SplitOnSeparatorTest, KeepsEmptyParts) {
  using Parts = std::vector<std::string_view>;
  // There is always one part more than there are separators, so empty text gives one empty part.
  // The parts are string views, which own no characters, so a caller must keep the text alive
  // while using them.
  EXPECT_EQ(splitOnSeparator("a::b", ':'), (Parts{"a", "", "b"}));
  EXPECT_EQ(splitOnSeparator(":a:", ':'), (Parts{"", "a", ""}));
  EXPECT_EQ(splitOnSeparator("", ':'), (Parts{""}));
  EXPECT_EQ(splitOnSeparator("x;y", ':'), (Parts{"x;y"}));
}

struct StandardOrderCase {
  const char* locale;
  std::string a;
  std::string b;
  int sign;  // of compare(a, b)
};

TEST(LocalizedStandardComparisonTest, OrdersLikeFileNames) {
  // Digits compare as numbers: 9 comes before 10, and 010 comes after 9. Case alone makes no
  // difference, and an accent only breaks a tie, which puts Ève after Eve but before Evie. The
  // locale matters for Ä, which sorts near A in German but after Z in Swedish. An unknown locale
  // name still gives a usable order.
  const std::vector<StandardOrderCase> cases = {
      // No locale chosen: the root order, not the POSIX locale's code-point order.
      {"en_US_POSIX", "apple", "Banana", -1},
      {"en_US_POSIX", "Phone", "phone", 0},
      {"en_US_POSIX", "Pad 9", "Pad 10", -1},
      {"en_US_POSIX", "Pad 010", "Pad 9", 1},
      {"en_US_POSIX", "Eve", "\u00C8ve", -1},  // accents still count
      {"en_US_POSIX", "\u00C8ve", "Evie", -1},
      {"en_US", "iPhone", "IPOD", -1},
      {"de_DE", "\u00C4rger", "Bert", -1},
      {"sv_SE", "\u00C4rla", "Zoe", 1},
      {"no_such_locale", "b", "A", 1},
      {"en_US_POSIX", "\xFF", "\xEF\xBF\xBD", 0},  // invalid UTF-8 counts as U+FFFD
  };
  for (const StandardOrderCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.a + " / " + c.b);
    const LocalizedStandardComparison order(c.locale);
    const int result = order.compare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so that only its sign is tested and not its size.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    // The call operator means strictly less, so equal pairs such as Phone and phone give false, as
    // std::sort requires.
    EXPECT_EQ(order(c.a, c.b), c.sign < 0);
  }
}

struct StandardSearchCase {
  const char* locale;
  std::string needle;
  std::string text;
  SearchMatch expected;
};

TEST(LocalizedStandardSearchTest, FindsTypedTextIgnoringCaseAndDiacritics) {
  // Unlike the ordering above, search ignores accents on either side and takes digits as
  // characters, so "pad 1" finds "Pad 10". An empty needle or an empty text matches nothing.
  const std::vector<StandardSearchCase> cases = {
      {"en_US", "fire", "Firefox", SearchMatch::atStart},
      {"en_US", "FOX", "Firefox", SearchMatch::inside},
      {"en_US", "eclair", "\u00C9clair", SearchMatch::atStart},
      {"en_US", "\u00E9clair", "eclair", SearchMatch::atStart},
      {"en_US", "cafe", "Le Cafe\u0301 du coin", SearchMatch::inside},  // decomposed accent
      {"de_DE", "strasse", "Stra\u00DFenbahn", SearchMatch::atStart},
      {"en_US", "pad 1", "Pad 10", SearchMatch::atStart},
      {"en_US", "chrome", "Firefox", SearchMatch::none},
      {"en_US", "", "Firefox", SearchMatch::none},
      {"en_US", "fire", "", SearchMatch::none},
      {"en_US_POSIX", "office", "LibreOffice Writer", SearchMatch::inside},
      {"no_such_locale", "WRITER", "LibreOffice Writer", SearchMatch::inside},
      {"en_US", "\xFF", "a\xEF\xBF\xBD", SearchMatch::inside},  // invalid UTF-8 is U+FFFD
  };
  for (const StandardSearchCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.needle + " in " + c.text);
    const LocalizedStandardSearch search(c.locale);
    EXPECT_EQ(search.match(c.needle, c.text), c.expected);
  }
}

TEST(LocalizedStandardSearchTest, OnePatternMatchesManyPreparedTexts) {
  const LocalizedStandardSearch search("en_US");
  // The pattern is prepared once and each text gets its own key, so one needle can be tested
  // against many texts without being prepared again.
  const LocalizedStandardSearch::Pattern pattern = search.pattern("note");
  EXPECT_EQ(pattern.match(search.key("Notes")), SearchMatch::atStart);
  EXPECT_EQ(pattern.match(search.key("Calculator")), SearchMatch::none);
  EXPECT_EQ(pattern.match(search.key("Gnote")), SearchMatch::inside);
  EXPECT_EQ(pattern.match(search.key("N\u00D6TE")), SearchMatch::atStart);
  // A default-constructed key stands for no text and must be harmless to match.
  EXPECT_EQ(pattern.match(LocalizedStandardSearch::Key()), SearchMatch::none);
  // Characters the collation ignores at this strength find nothing.
  EXPECT_EQ(search.match("\u0301", "Cafe\u0301"), SearchMatch::none);
}

}  // namespace
}  // namespace qm
