#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/user_locale.h"

namespace qm {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// ICU's UTF-16 strings hold at most INT32_MAX units; longer texts are mapped in slices cut at
// code-point boundaries. 2^28 bytes of UTF-8 never exceed that many UTF-16 units.
constexpr std::size_t kSliceBytes = std::size_t{1} << 28;

const std::uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Calls `visit(start, end, codePoint)` for every code point; an ill-formed sequence (its maximal
// subpart, as ICU and the W3C encoding standard count it) arrives with a negative code point.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
  const std::uint8_t* s = bytesOf(text);
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    std::size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    visit(start, i, c);
  }
}

// Where to cut valid UTF-8 so that the first piece has at most kSliceBytes bytes and ends on a
// code-point boundary.
std::size_t sliceEnd(std::string_view validText) {
  if (validText.size() <= kSliceBytes) return validText.size();
  std::size_t cut = kSliceBytes;
  while (cut > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(validText[cut]))) --cut;
  return cut;
}

// The text itself when it is valid UTF-8, else a repaired copy held in `storage`.
std::string_view validUtf8(std::string_view text, std::string& storage) {
  if (isValidUtf8(text)) return text;
  storage = repairedUtf8(text);
  return storage;
}

icu::UnicodeString toUnicode(std::string_view validText) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(validText.data(), static_cast<std::int32_t>(validText.size())));
}

// Applies `map` (UnicodeString in place) to valid UTF-8 and returns UTF-8.
template <typename Map>
std::string mapUnicode(std::string_view text, Map map) {
  std::string storage;
  std::string_view valid = validUtf8(text, storage);
  std::string out;
  out.reserve(valid.size());
  while (!valid.empty()) {
    std::size_t cut = sliceEnd(valid);
    icu::UnicodeString unicode = toUnicode(valid.substr(0, cut));
    map(unicode);
    unicode.toUTF8String(out);
    valid.remove_prefix(cut);
  }
  return out;
}

// One character iterator per thread: creating one loads rule data, and they are not thread-safe.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  return iterator.get();
}

// How far the first `limit` grapheme clusters of valid UTF-8 reach, and how many there were.
struct ClusterWalk {
  std::size_t endOffset = 0;
  std::size_t clusters = 0;
};

// One slice (shorter than INT32_MAX bytes, the break iterator's offset type).
ClusterWalk walkSlice(std::string_view slice, std::size_t limit) {
  ClusterWalk walk;
  icu::BreakIterator* iterator = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, slice.data(), static_cast<std::int64_t>(slice.size()), &status);
  if (iterator != nullptr && U_SUCCESS(status)) iterator->setText(&text, status);
  if (iterator == nullptr || U_FAILURE(status)) {
    // Without ICU's rules count code points rather than fail.
    utext_close(&text);
    forEachCodePoint(slice, [&](std::size_t, std::size_t end, UChar32) {
      if (walk.clusters < limit) {
        walk.endOffset = end;
        ++walk.clusters;
      }
    });
    return walk;
  }
  iterator->first();
  while (walk.clusters < limit) {
    std::int32_t next = iterator->next();
    if (next == icu::BreakIterator::DONE) break;
    walk.endOffset = static_cast<std::size_t>(next);
    ++walk.clusters;
  }
  // The iterator keeps a shallow copy of the UText; point it away from the caller's buffer.
  UText empty = UTEXT_INITIALIZER;
  utext_openUTF8(&empty, "", 0, &status);
  iterator->setText(&empty, status);
  utext_close(&empty);
  utext_close(&text);
  return walk;
}

ClusterWalk walkClusters(std::string_view validText, std::size_t limit) {
  ClusterWalk walk;
  std::size_t offset = 0;
  while (walk.clusters < limit && offset < validText.size()) {
    std::string_view rest = validText.substr(offset);
    std::string_view slice = rest.substr(0, sliceEnd(rest));
    ClusterWalk part = walkSlice(slice, limit - walk.clusters);
    walk.clusters += part.clusters;
    walk.endOffset = offset + part.endOffset;
    offset += slice.size();
  }
  return walk;
}

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

// Folded and canonically composed, so that "é" and "e" + U+0301 compare equal.
std::string comparisonKey(std::string_view text) {
  return mapUnicode(text, [](icu::UnicodeString& unicode) {
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    if (const icu::Normalizer2* normalizer = nfc()) {
      UErrorCode status = U_ZERO_ERROR;
      icu::UnicodeString composed = normalizer->normalize(unicode, status);
      if (U_SUCCESS(status)) unicode = composed;
    }
  });
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char asciiFolded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isValidUtf8(std::string_view text) {
  const std::uint8_t* s = bytesOf(text);
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string repairedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copiedUpTo = 0;
  forEachCodePoint(text, [&](std::size_t start, std::size_t end, UChar32 c) {
    if (c >= 0) return;
    out.append(text.substr(copiedUpTo, start - copiedUpTo));
    out.append(kReplacementCharacter);
    copiedUpTo = end;
  });
  out.append(text.substr(copiedUpTo));
  return out;
}

std::string loggableText(std::string_view text, std::size_t maxLength) {
  auto hex = [](unsigned value, int digits) {
    std::string out;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      out += "0123456789abcdef"[(value >> shift) & 0xf];
    }
    return out;
  };
  std::string out;
  std::size_t length = 0;      // code points in `out`
  std::size_t roomyBytes = 0;  // of `out` while it leaves room for the ellipsis
  const std::uint8_t* s = bytesOf(text);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, text.size(), c);
    std::string escape;
    if (c < 0) {
      for (std::size_t at = start; at < i; ++at) escape += "\\x" + hex(s[at], 2);
    } else if (c == '\n') {
      escape = "\\n";
    } else if (c == '\r') {
      escape = "\\r";
    } else if (c == '\t') {
      escape = "\\t";
    } else if (c == '\\') {
      escape = "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      escape = "\\x" + hex(static_cast<unsigned>(c), 2);
    } else if (c >= 0x80 && c <= 0x9f) {
      escape = "\\u" + hex(static_cast<unsigned>(c), 4);
    }
    if (escape.empty()) {
      out.append(text.substr(start, i - start));
      ++length;
    } else {
      out += escape;
      length += escape.size();  // ASCII: a code point a byte
    }
    if (length < maxLength) {
      roomyBytes = out.size();
    } else if (length > maxLength) {
      out.resize(roomyBytes);
      return out + "… (" + std::to_string(text.size()) + " bytes)";
    }
  }
  return out;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  // Every character takes at least one byte, so a short valid text is whole; this spares the
  // break iterator for most titles and names.
  if (text.size() <= count && isValidUtf8(text)) return std::string(text);
  std::string storage;
  std::string_view valid = validUtf8(text, storage);
  return std::string(valid.substr(0, walkClusters(valid, count).endOffset));
}

std::size_t characterCount(std::string_view text) {
  std::string storage;
  return walkClusters(validUtf8(text, storage), SIZE_MAX).clusters;
}

std::string trimmedWhitespace(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  forEachCodePoint(text, [&](std::size_t start, std::size_t end, UChar32 c) {
    // Ill-formed bytes are content, not white space.
    if (c >= 0 && u_isUWhiteSpace(c)) return;
    if (first == text.size()) first = start;
    last = end;
  });
  if (first == text.size()) return std::string();
  return std::string(text.substr(first, last - first));
}

std::string_view withoutLeadingWhitespace(std::string_view text) {
  const std::uint8_t* s = bytesOf(text);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, text.size(), c);
    if (c < 0 || !u_isUWhiteSpace(c)) return text.substr(start);
  }
  return text.substr(text.size());
}

bool isBlank(std::string_view text) {
  bool blank = true;
  forEachCodePoint(text, [&](std::size_t, std::size_t, UChar32 c) {
    if (c < 0 || !u_isUWhiteSpace(c)) blank = false;
  });
  return blank;
}

bool containsWhitespace(std::string_view text) {
  bool found = false;
  forEachCodePoint(text, [&](std::size_t, std::size_t, UChar32 c) {
    if (c >= 0 && u_isUWhiteSpace(c)) found = true;
  });
  return found;
}

std::vector<std::string_view> splitOnSeparator(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string> splitOnWhitespace(std::string_view text) {
  std::vector<std::string> words;
  std::size_t wordStart = text.size();  // no word open
  forEachCodePoint(text, [&](std::size_t start, std::size_t, UChar32 c) {
    bool separator = c >= 0 && u_isUWhiteSpace(c);
    if (separator && wordStart != text.size()) {
      words.emplace_back(text.substr(wordStart, start - wordStart));
      wordStart = text.size();
    } else if (!separator && wordStart == text.size()) {
      wordStart = start;
    }
  });
  if (wordStart != text.size()) words.emplace_back(text.substr(wordStart));
  return words;
}

std::string caseFolded(std::string_view text) {
  return mapUnicode(text,
                    [](icu::UnicodeString& unicode) { unicode.foldCase(U_FOLD_CASE_DEFAULT); });
}

std::string lowercased(std::string_view text) {
  // Plain ASCII (ids, UUIDs) lower-cases the same without the round trip through UTF-16.
  if (isAscii(text)) {
    std::string result(text);
    for (char& c : result) c = asciiFolded(c);
    return result;
  }
  return mapUnicode(text,
                    [](icu::UnicodeString& unicode) { unicode.toLower(icu::Locale::getRoot()); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (asciiFolded(a[i]) != asciiFolded(b[i])) return false;
    }
    return true;
  }
  return comparisonKey(a) == comparisonKey(b);
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  return comparisonKey(haystack).find(comparisonKey(needle)) != std::string::npos;
}

namespace {

// The collation of `localeID` at `strength`; null when ICU has none. "en_US_POSIX" (an unset or
// "C" environment) takes the root collation: its own orders ASCII by code point, capitals first.
std::unique_ptr<icu::Collator> openCollator(std::string_view localeID,
                                            icu::Collator::ECollationStrength strength) {
  const std::string id = localeID == "en_US_POSIX" ? std::string() : std::string(localeID);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale(id.c_str()), status));
  if (U_FAILURE(status) || !collator) return nullptr;
  collator->setStrength(strength);
  return collator;
}

}  // namespace

class LocalizedStandardComparison::Collation {
 public:
  explicit Collation(std::string_view localeID)
      : collator_(openCollator(localeID, icu::Collator::SECONDARY)) {
    if (!collator_) return;
    UErrorCode status = U_ZERO_ERROR;
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) collator_.reset();
  }

  int compare(std::string_view a, std::string_view b) const {
    // ICU takes 32-bit lengths; no name comes near the slice size.
    a = a.substr(0, std::min(a.size(), kSliceBytes));
    b = b.substr(0, std::min(b.size(), kSliceBytes));
    if (collator_) {
      UErrorCode status = U_ZERO_ERROR;
      UCollationResult result = collator_->compareUTF8(
          icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
          icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
      if (U_SUCCESS(status)) return static_cast<int>(result);
    }
    // Without collation data, case-folded code points still keep letter case out of it.
    const std::string foldedA = comparisonKey(a);
    const std::string foldedB = comparisonKey(b);
    return foldedA < foldedB ? -1 : (foldedB < foldedA ? 1 : 0);
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

LocalizedStandardComparison::LocalizedStandardComparison()
    : LocalizedStandardComparison(userLocaleID()) {}

LocalizedStandardComparison::LocalizedStandardComparison(std::string_view localeID)
    : collation_(std::make_shared<const Collation>(localeID)) {}

int LocalizedStandardComparison::compare(std::string_view a, std::string_view b) const {
  return collation_->compare(a, b);
}

class LocalizedStandardSearch::Collation {
 public:
  explicit Collation(std::string_view localeID) {
    std::unique_ptr<icu::Collator> collator = openCollator(localeID, icu::Collator::PRIMARY);
    // Every collator ICU opens from a locale is rule based; its collation elements need that kind.
    if (auto* ruleBased = dynamic_cast<icu::RuleBasedCollator*>(collator.get())) {
      collator.release();
      collator_.reset(ruleBased);
    }
  }

  // The text's primary weights in order, characters the collation ignores at that strength left
  // out; false without collation data.
  bool weights(std::string_view text, std::vector<std::uint32_t>& out) const {
    if (!collator_) return false;
    std::string storage;
    std::string_view valid = validUtf8(text, storage);
    valid = valid.substr(0, sliceEnd(valid));
    if (valid.empty()) return true;
    std::unique_ptr<icu::CollationElementIterator> elements(
        collator_->createCollationElementIterator(toUnicode(valid)));
    if (!elements) return false;
    UErrorCode status = U_ZERO_ERROR;
    for (std::int32_t element = elements->next(status);
         U_SUCCESS(status) && element != icu::CollationElementIterator::NULLORDER;
         element = elements->next(status)) {
      // Long primaries continue in a following element, which stays in the sequence as well.
      std::uint32_t primary = icu::CollationElementIterator::primaryOrder(element);
      if (primary != 0) out.push_back(primary);
    }
    return U_SUCCESS(status);
  }

 private:
  std::unique_ptr<icu::RuleBasedCollator> collator_;
};

LocalizedStandardSearch::LocalizedStandardSearch() : LocalizedStandardSearch(userLocaleID()) {}

LocalizedStandardSearch::LocalizedStandardSearch(std::string_view localeID)
    : collation_(std::make_shared<const Collation>(localeID)) {}

LocalizedStandardSearch::Key LocalizedStandardSearch::key(std::string_view text) const {
  Key key;
  if (!collation_->weights(text, key.weights_)) {
    // Without collation data, case-folded code points still find the text, accents and all.
    key.weights_.clear();
    key.folded_ = comparisonKey(text);
  }
  return key;
}

LocalizedStandardSearch::Pattern LocalizedStandardSearch::pattern(std::string_view needle) const {
  Pattern pattern;
  pattern.key_ = key(needle);
  return pattern;
}

SearchMatch LocalizedStandardSearch::match(std::string_view needle, std::string_view text) const {
  return pattern(needle).match(key(text));
}

SearchMatch LocalizedStandardSearch::Pattern::match(const Key& text) const {
  std::size_t at = std::string::npos;
  if (!key_.weights_.empty()) {
    auto found = std::search(text.weights_.begin(), text.weights_.end(), key_.weights_.begin(),
                             key_.weights_.end());
    if (found != text.weights_.end()) {
      at = static_cast<std::size_t>(found - text.weights_.begin());
    }
  } else if (!key_.folded_.empty()) {
    at = text.folded_.find(key_.folded_);
  }
  if (at == std::string::npos) return SearchMatch::none;
  return at == 0 ? SearchMatch::atStart : SearchMatch::inside;
}

}  // namespace qm
