#include "history/claude_record.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/json.h"
#include "history/byte_search.h"  // which processors take AVX2 code: the byte search asks once
#include "history/transcript_line_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QM_BYTE_SEARCH_AVX2)
#include <immintrin.h>
#endif

namespace qm {

using simdjson::SUCCESS;

static_assert(TranscriptLineReader::kPadding >= simdjson::SIMDJSON_PADDING);

void ClaudeRecord::reset() {
  std::vector<ClaudeResponseHistory::Block> kept = std::move(blocks);
  kept.clear();
  *this = ClaudeRecord{};
  blocks = std::move(kept);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the four hex digits at `digits`, or -1.
int hexUnit(const char* digits) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(digits[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---- Which members are read, for both readers ----

template <std::size_t N>
bool named(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// The record's members read as strings, or as flags that count only as the Boolean true; null
// for any other name. ("message" and "toolUseResult" are read apart.)
std::optional<std::string_view>* stringMember(ClaudeRecord& record, std::string_view key) {
  switch (key.size()) {
    case 4:
      if (named(key, "type")) return &record.type;
      if (named(key, "uuid")) return &record.uuid;
      return nullptr;
    case 7:
      return named(key, "subtype") ? &record.subtype : nullptr;
    case 9:
      return named(key, "timestamp") ? &record.timestamp : nullptr;
    case 10:
      return named(key, "parentUuid") ? &record.parentUUID : nullptr;
    default:
      return nullptr;
  }
}

bool* flagMember(ClaudeRecord& record, std::string_view key) {
  if (named(key, "isSidechain")) return &record.isSidechain;
  if (named(key, "isMeta")) return &record.isMeta;
  if (named(key, "isCompactSummary")) return &record.isCompactSummary;
  return nullptr;
}

std::optional<std::string_view>* stringMember(ClaudeResponseHistory::Block& block,
                                              std::string_view key) {
  if (named(key, "type")) return &block.type;
  if (named(key, "name")) return &block.name;
  if (named(key, "id")) return &block.id;
  if (named(key, "tool_use_id")) return &block.toolUseID;
  return nullptr;
}

bool* flagMember(ClaudeResponseHistory::Block& block, std::string_view key) {
  return named(key, "is_error") ? &block.isError : nullptr;
}

// ---- The one-pass scan ----------------------------------------------------------------------

// Deeper lines are left to the parser, which knows the project's limit; real records nest a
// handful of levels.
constexpr int kScanMaxDepth = 64;
// Numbers of up to 18 digits without exponent always fit the parser's integers and doubles.
constexpr int kScanMaxDigits = 18;

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte from 0x80 up), or 0:
// no overlong forms, no encoded surrogates, nothing past U+10FFFF.
std::size_t utf8SequenceLength(const unsigned char* at, const unsigned char* end) {
  const unsigned lead = at[0];
  auto continuation = [&](std::ptrdiff_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return end - at > i && at[i] >= low && at[i] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// The marks of the 64 bytes at `block`; see markSpecialBytesSSE2.
[[gnu::always_inline]] inline ClaudeRecordScanner::Marks markBlock(const char* block) {
  ClaudeRecordScanner::Marks mark;
#if defined(__SSE2__)
  // Control characters and bytes from 0x80 up compare below 0x20 as signed bytes.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
    const auto others = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, backslash))));
    mark.quotes |= std::uint64_t{quotes} << (16 * i);
    mark.others |= std::uint64_t{others} << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(block[i]);
    if (c == '"') mark.quotes |= std::uint64_t{1} << i;
    if (c == '\\' || c < 0x20 || c >= 0x80) mark.others |= std::uint64_t{1} << i;
  }
#endif
  return mark;
}

#if defined(QM_BYTE_SEARCH_AVX2)
// The same marks 32 bytes at a time, for processors that have AVX2 (checked at run time: the
// build itself assumes only SSE2). Marking is about a sixth of the scan's instructions.
[[gnu::target("avx2")]] inline ClaudeRecordScanner::Marks markBlockAVX2(const char* block) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  const std::uint64_t lowQuotes =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, quote)));
  const std::uint64_t highQuotes =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, quote)));
  const std::uint64_t lowOthers = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_cmpgt_epi8(space, low), _mm256_cmpeq_epi8(low, backslash))));
  const std::uint64_t highOthers = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_cmpgt_epi8(space, high), _mm256_cmpeq_epi8(high, backslash))));
  return {lowQuotes | highQuotes << 32, lowOthers | highOthers << 32};
}
#endif

// The line's last bytes, zero-padded to a whole word.
struct Tail {
  char bytes[64] = {};
  explicit Tail(std::string_view line) {
    std::memcpy(bytes, line.data() + line.size() / 64 * 64, line.size() % 64);
  }
};

// Marks every byte past the line, from the last word of `marks` holding `size` bytes on.
void markPastEnd(std::size_t size, ClaudeRecordScanner::Marks* marks) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const std::size_t whole = size / 64;
  const std::size_t rest = size % 64;
  if (rest != 0) {
    marks[whole].others |= kAll << rest;
  } else {
    marks[whole] = {0, kAll};
  }
  marks[whole + 1] = {0, kAll};
}

// Marks, one bit per byte of `line`, where a string's plain run ends: quotes in one map,
// backslashes, control characters and bytes from 0x80 up in the other. Every byte past the line
// is marked in the second, and one whole word more, so a search for the next mark always ends.
// `marks` has room for line.size() / 64 + 2 words. Strings are found from these maps instead of
// by looking at bytes: transcript lines hold a string every dozen bytes or so, and a string
// without escapes ends where the first quote comes before any other mark.
void markSpecialBytesSSE2(std::string_view line, ClaudeRecordScanner::Marks* marks) {
  const std::size_t whole = line.size() / 64;
  for (std::size_t w = 0; w < whole; ++w) marks[w] = markBlock(line.data() + 64 * w);
  if (line.size() % 64 != 0) marks[whole] = markBlock(Tail(line).bytes);
  markPastEnd(line.size(), marks);
}

#if defined(QM_BYTE_SEARCH_AVX2)
[[gnu::target("avx2")]] void markSpecialBytesAVX2(std::string_view line,
                                                  ClaudeRecordScanner::Marks* marks) {
  const std::size_t whole = line.size() / 64;
  for (std::size_t w = 0; w < whole; ++w) marks[w] = markBlockAVX2(line.data() + 64 * w);
  if (line.size() % 64 != 0) marks[whole] = markBlockAVX2(Tail(line).bytes);
  markPastEnd(line.size(), marks);
}
#endif

using MarkSpecialBytes = void (*)(std::string_view, ClaudeRecordScanner::Marks*);

// The widest marking this processor runs, chosen once.
MarkSpecialBytes widestMarking() {
#if defined(QM_BYTE_SEARCH_AVX2)
  static const MarkSpecialBytes chosen =
      byte_search::detail::wideAvailable ? markSpecialBytesAVX2 : markSpecialBytesSSE2;
  return chosen;
#else
  return markSpecialBytesSSE2;
#endif
}

// One line's scan. Every step returns false as soon as the line is not one the scan takes.
class Scan {
 public:
  Scan(std::string_view line, const ClaudeRecordScanner::Marks* marks,
       std::unique_ptr<char[]>& unescaped, std::size_t& capacity)
      : begin_(line.data()),
        end_(line.data() + line.size()),
        marks_(marks),
        unescaped_(unescaped),
        capacity_(capacity) {}

  bool record(ClaudeRecord& record) {
    record.reset();
    const char* p = space(begin_);
    if (p == end_ || *p != '{') return false;
    p = object(p, 1, true, [&](std::string_view key, const char* at) -> const char* {
      constexpr int depth = 2;
      if (auto* field = stringMember(record, key)) return readString(at, *field, depth);
      if (bool* flag = flagMember(record, key)) return readTrue(at, *flag, depth);
      if (named(key, "message")) return readMessage(at, record, depth);
      if (named(key, "toolUseResult")) return readToolUseResult(at, record, depth);
      return value(at, depth);
    });
    return p != nullptr && space(p) == end_;
  }

 private:
  // Each step takes the position it starts at and returns the one after what it read, or null
  // when the line is not one the scan takes. Positions stay in registers that way; kept in a
  // member, every byte written for a decoded string could alias them.

  // Claude Code writes lines without whitespace between tokens, so the common case is one test:
  // every whitespace byte is at most a space.
  [[gnu::always_inline]] const char* space(const char* p) const {
    if (p < end_ && static_cast<unsigned char>(*p) > ' ') return p;
    while (p < end_ && isSpace(*p)) ++p;
    return p;
  }

  // Any value at `p`, checked and passed over; `depth` is the nesting level a container here
  // would have. Most of a line is passed over, so this is a loop over an explicit stack rather
  // than a recursion.
  const char* value(const char* p, int depth) const {
    bool objects[kScanMaxDepth + 1];  // per open container: whether it is an object
    int open = 0;
    while (true) {
      if (p >= end_) return nullptr;
      const char c = *p;
      if (c == '"') {
        bool escaped = false;
        if ((p = stringEnd(p, escaped)) == nullptr) return nullptr;
      } else if (c == '{' || c == '[') {
        if (depth + open > kScanMaxDepth) return nullptr;
        const bool isObject = c == '{';
        p = space(p + 1);
        if (p < end_ && *p == (isObject ? '}' : ']')) {
          ++p;
        } else {
          objects[open++] = isObject;
          if (isObject && (p = name(p)) == nullptr) return nullptr;
          continue;
        }
      } else if (c == 't') {
        if ((p = literal(p, "true")) == nullptr) return nullptr;
      } else if (c == 'f') {
        if ((p = literal(p, "false")) == nullptr) return nullptr;
      } else if (c == 'n') {
        if ((p = literal(p, "null")) == nullptr) return nullptr;
      } else if ((p = number(p)) == nullptr) {
        return nullptr;
      }
      // After a value: close what ends here, then the next element or member.
      while (true) {
        if (open == 0) return p;
        p = space(p);
        if (p >= end_) return nullptr;
        if (*p == ',') {
          p = space(p + 1);
          if (objects[open - 1] && (p = name(p)) == nullptr) return nullptr;
          break;
        }
        if (*p != (objects[open - 1] ? '}' : ']')) return nullptr;
        ++p;
        --open;
      }
    }
  }

  // A member's name and colon at `p`, up to its value.
  const char* name(const char* p) const {
    if (p >= end_ || *p != '"') return nullptr;
    bool escaped = false;
    if ((p = stringEnd(p, escaped)) == nullptr) return nullptr;
    p = space(p);
    if (p >= end_ || *p != ':') return nullptr;
    return space(p + 1);
  }

  // An object at `p`; `member(key, at)` reads each member's value at `at`. With `plainKeys` a
  // name written with an escape is left to the parser, since the reader compares names as
  // written.
  template <typename Member>
  const char* object(const char* p, int depth, bool plainKeys, Member&& member) {
    if (depth > kScanMaxDepth) return nullptr;
    p = space(p + 1);
    if (p < end_ && *p == '}') return p + 1;
    while (true) {
      if (p >= end_ || *p != '"') return nullptr;
      bool escaped = false;
      const char* const keyEnd = stringEnd(p, escaped);
      if (keyEnd == nullptr || (escaped && plainKeys)) return nullptr;
      const std::string_view key(p + 1, static_cast<std::size_t>(keyEnd - p - 2));
      p = space(keyEnd);
      if (p >= end_ || *p != ':') return nullptr;
      if ((p = member(key, space(p + 1))) == nullptr) return nullptr;
      p = space(p);
      if (p >= end_) return nullptr;
      if (*p == ',') {
        p = space(p + 1);
        continue;
      }
      return *p == '}' ? p + 1 : nullptr;
    }
  }

  template <typename Item>
  const char* array(const char* p, int depth, Item&& item) {
    if (depth > kScanMaxDepth) return nullptr;
    p = space(p + 1);
    if (p < end_ && *p == ']') return p + 1;
    while (true) {
      if ((p = item(p)) == nullptr) return nullptr;
      p = space(p);
      if (p >= end_) return nullptr;
      if (*p == ',') {
        p = space(p + 1);
        continue;
      }
      return *p == ']' ? p + 1 : nullptr;
    }
  }

  const char* literal(const char* p, std::string_view word) const {
    if (static_cast<std::size_t>(end_ - p) < word.size() ||
        std::memcmp(p, word.data(), word.size()) != 0) {
      return nullptr;
    }
    return p + word.size();
  }

  const char* number(const char* p) const {
    if (p < end_ && *p == '-') ++p;
    if (p >= end_ || !isDigit(*p)) return nullptr;
    int digits = 0;
    if (*p == '0') {
      ++p;
      digits = 1;
    } else {
      for (; p < end_ && isDigit(*p); ++p) ++digits;
    }
    if (p < end_ && *p == '.') {
      const char* const fraction = ++p;
      for (; p < end_ && isDigit(*p); ++p) ++digits;
      if (p == fraction) return nullptr;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) return nullptr;
    return digits <= kScanMaxDigits ? p : nullptr;
  }

  // The escape at `p` (a backslash): a one-letter escape or \uXXXX of a unit that is no
  // surrogate.
  const char* escape(const char* p) const {
    if (end_ - p < 2) return nullptr;
    switch (p[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return p + 2;
      case 'u': {
        if (end_ - p < 6) return nullptr;
        const int unit = hexUnit(p + 2);
        if (unit < 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return nullptr;
        return p + 6;
      }
      default:
        return nullptr;
    }
  }

  // The string whose opening quote is at `p`: the position after its closing quote.
  [[gnu::always_inline]] const char* stringEnd(const char* p, bool& escaped) const {
    const auto size = static_cast<std::size_t>(end_ - begin_);
    std::size_t at = static_cast<std::size_t>(p - begin_) + 1;
    while (true) {
      const ClaudeRecordScanner::Marks& mark = marks_[at / 64];
      const std::uint64_t quotes = mark.quotes >> (at % 64);
      const std::uint64_t others = mark.others >> (at % 64);
      // The lowest quote bit less one covers the bytes before that quote.
      if (quotes != 0 && (others & ((quotes & (~quotes + 1)) - 1)) == 0) {
        return begin_ + at + static_cast<std::size_t>(__builtin_ctzll(quotes)) + 1;
      }
      if (others == 0) {
        at += 64 - at % 64;
        continue;
      }
      at += static_cast<std::size_t>(__builtin_ctzll(others));
      if (at >= size) return nullptr;
      const char* const c = begin_ + at;
      if (*c == '\\') {
        escaped = true;
        const char* const next = escape(c);
        if (next == nullptr) return nullptr;
        at = static_cast<std::size_t>(next - begin_);
      } else if (static_cast<unsigned char>(*c) < 0x20) {
        return nullptr;
      } else {
        const std::size_t length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(c),
                                                       reinterpret_cast<const unsigned char*>(end_));
        if (length == 0) return nullptr;
        at += length;
      }
    }
  }

  // The text of a string the scan has checked (`raw`, between its quotes), escapes decoded into
  // the line's buffer. The buffer holds the line's size, more than all its decoded strings
  // together, so earlier views stay valid.
  std::string_view decoded(std::string_view raw) {
    if (out_ == nullptr) {
      const auto size = static_cast<std::size_t>(end_ - begin_);
      if (capacity_ < size) {
        unescaped_ = std::make_unique_for_overwrite<char[]>(size);
        capacity_ = size;
      }
      out_ = unescaped_.get();
    }
    char* out = out_;
    char* const begin = out;
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] != '\\') {
        *out++ = raw[i++];
        continue;
      }
      const char kind = raw[i + 1];
      i += 2;
      switch (kind) {
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'u': {
          const auto unit = static_cast<unsigned>(hexUnit(raw.data() + i));
          i += 4;
          if (unit < 0x80) {
            *out++ = static_cast<char>(unit);
          } else if (unit < 0x800) {
            *out++ = static_cast<char>(0xC0 | (unit >> 6));
            *out++ = static_cast<char>(0x80 | (unit & 0x3F));
          } else {
            *out++ = static_cast<char>(0xE0 | (unit >> 12));
            *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (unit & 0x3F));
          }
          break;
        }
        default: *out++ = kind; break;  // " \ /
      }
    }
    out_ = out;
    return std::string_view(begin, static_cast<std::size_t>(out - begin));
  }

  // As the parser's reading: a member of another type than the one wanted leaves the field
  // absent (or false).
  const char* readString(const char* p, std::optional<std::string_view>& out, int depth) {
    if (p >= end_ || *p != '"') {
      out.reset();
      return value(p, depth);
    }
    bool escaped = false;
    const char* const end = stringEnd(p, escaped);
    if (end == nullptr) return nullptr;
    const std::string_view raw(p + 1, static_cast<std::size_t>(end - p - 2));
    out = escaped ? decoded(raw) : raw;
    return end;
  }

  const char* readTrue(const char* p, bool& out, int depth) const {
    if (p < end_ && *p == 't') {
      out = true;
      return literal(p, "true");
    }
    out = false;
    return value(p, depth);
  }

  const char* readBlock(const char* p, ClaudeRecord& record, int depth) {
    ClaudeResponseHistory::Block block;
    p = object(p, depth, true, [&](std::string_view key, const char* at) -> const char* {
      if (auto* field = stringMember(block, key)) return readString(at, *field, depth + 1);
      if (bool* flag = flagMember(block, key)) return readTrue(at, *flag, depth + 1);
      return value(at, depth + 1);
    });
    if (p != nullptr) record.blocks.push_back(block);
    return p;
  }

  const char* readContent(const char* p, ClaudeRecord& record, int depth) {
    record.contentText.reset();
    record.hasBlocks = false;
    record.blocks.clear();
    if (p < end_ && *p == '"') return readString(p, record.contentText, depth);
    if (p >= end_ || *p != '[') return value(p, depth);
    // Blocks count only when every element is an object.
    bool allObjects = true;
    p = array(p, depth, [&](const char* at) -> const char* {
      if (allObjects && at < end_ && *at == '{') return readBlock(at, record, depth + 1);
      if (allObjects) {
        allObjects = false;
        record.blocks.clear();
      }
      return value(at, depth + 1);
    });
    record.hasBlocks = allObjects;
    return p;
  }

  const char* readMessage(const char* p, ClaudeRecord& record, int depth) {
    record.stopReason.reset();
    record.contentText.reset();
    record.hasBlocks = false;
    record.blocks.clear();
    if (p >= end_ || *p != '{') return value(p, depth);
    return object(p, depth, true, [&](std::string_view key, const char* at) -> const char* {
      if (named(key, "stop_reason")) return readString(at, record.stopReason, depth + 1);
      if (named(key, "content")) return readContent(at, record, depth + 1);
      return value(at, depth + 1);
    });
  }

  const char* readToolUseResult(const char* p, ClaudeRecord& record, int depth) {
    record.hasAnswers = false;
    if (p >= end_ || *p != '{') return value(p, depth);
    return object(p, depth, true, [&](std::string_view key, const char* at) -> const char* {
      if (!named(key, "answers")) return value(at, depth + 1);
      const char* inside = at < end_ && *at == '{' ? space(at + 1) : end_;
      record.hasAnswers = inside < end_ && *inside != '}';
      return value(at, depth + 1);
    });
  }

  const char* const begin_;
  const char* const end_;
  const ClaudeRecordScanner::Marks* const marks_;  // see markSpecialBytesSSE2
  std::unique_ptr<char[]>& unescaped_;
  std::size_t& capacity_;
  char* out_ = nullptr;  // where the next decoded string goes, once the buffer is set up
};

// ---- The document parser --------------------------------------------------------------------

// The parser is made ready for lines up to this size at once instead of growing with every
// longer line; one that grew past kRetainedParserBytes for a long line goes back to this size
// afterwards, so its buffers do not stay for the rest of the load.
constexpr std::size_t kParserBytes = std::size_t{1} << 20;
constexpr std::size_t kRetainedParserBytes = std::size_t{4} << 20;

// Reading from a parsed document: the parse has checked every value, so a member of another
// type than the one wanted only leaves the field absent.
void readString(simdjson::dom::element value, std::optional<std::string_view>& out) {
  std::string_view text;
  if (value.get_string().get(text) == SUCCESS) {
    out = text;
  } else {
    out.reset();
  }
}

// A member that counts only as the Boolean true.
void readTrue(simdjson::dom::element value, bool& out) {
  bool flag = false;
  out = value.get_bool().get(flag) == SUCCESS && flag;
}

// In every object a later duplicate member replaces an earlier one, as in a parsed object, so
// members are visited in order rather than looked up.
void readBlock(simdjson::dom::object object, ClaudeRecord& record) {
  ClaudeResponseHistory::Block block;
  for (const auto [key, value] : object) {
    if (auto* field = stringMember(block, key)) {
      readString(value, *field);
    } else if (bool* flag = flagMember(block, key)) {
      readTrue(value, *flag);
    }
  }
  record.blocks.push_back(block);
}

void readContent(simdjson::dom::element value, ClaudeRecord& record) {
  record.contentText.reset();
  record.hasBlocks = false;
  record.blocks.clear();
  if (value.is_string()) return readString(value, record.contentText);
  simdjson::dom::array array;
  if (value.get_array().get(array) != SUCCESS) return;
  for (simdjson::dom::element item : array) {
    simdjson::dom::object object;
    if (item.get_object().get(object) != SUCCESS) {
      // Blocks count only when every element is an object.
      record.blocks.clear();
      return;
    }
    readBlock(object, record);
  }
  record.hasBlocks = true;
}

void readMessage(simdjson::dom::element value, ClaudeRecord& record) {
  record.stopReason.reset();
  record.contentText.reset();
  record.hasBlocks = false;
  record.blocks.clear();
  simdjson::dom::object object;
  if (value.get_object().get(object) != SUCCESS) return;
  for (const auto [key, member] : object) {
    if (key == "stop_reason") {
      readString(member, record.stopReason);
    } else if (key == "content") {
      readContent(member, record);
    }
  }
}

void readToolUseResult(simdjson::dom::element value, ClaudeRecord& record) {
  record.hasAnswers = false;
  simdjson::dom::object object;
  if (value.get_object().get(object) != SUCCESS) return;
  for (const auto [key, member] : object) {
    if (key != "answers") continue;
    simdjson::dom::object answers;
    record.hasAnswers =
        member.get_object().get(answers) == SUCCESS && answers.begin() != answers.end();
  }
}

// False when the document is not an object.
bool readRecord(simdjson::dom::element document, ClaudeRecord& record) {
  simdjson::dom::object top;
  if (document.get_object().get(top) != SUCCESS) return false;
  for (const auto [key, value] : top) {
    if (auto* field = stringMember(record, key)) {
      readString(value, *field);
    } else if (bool* flag = flagMember(record, key)) {
      readTrue(value, *flag);
    } else if (key == "message") {
      readMessage(value, record);
    } else if (key == "toolUseResult") {
      readToolUseResult(value, record);
    }
  }
  return true;
}

// The UTF-16 unit of the escape "\uXXXX" at `at` (the backslash), or -1.
int escapedUnit(const char* bytes, std::size_t size, std::size_t at) {
  if (at + 6 > size || bytes[at] != '\\' || bytes[at + 1] != 'u') return -1;
  return hexUnit(bytes + at + 2);
}

// Rewrites in place, at the same length, the valid JSON that the document parser refuses and
// tells whether there was any: integers that do not fit 64 bits become 0 (the reader never uses
// a number), and escapes of unpaired UTF-16 surrogates become U+FFFD, as a decoder that replaces
// them reads them (Claude Code writes such escapes when a text was cut inside a pair). A line
// the parser refused is parsed again in this form, so it counts exactly when it is valid JSON.
// The line has passed the parser's first stage: its strings are closed.
bool rewriteForDocumentParser(char* bytes, std::size_t size) {
  constexpr std::size_t kLongDigits = 19;  // shorter integers always fit
  auto inNumber = [&](char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  bool changed = false;
  std::size_t at = 0;
  while (at < size) {
    if (bytes[at] == '"') {
      for (++at; at < size && bytes[at] != '"';) {
        if (bytes[at] != '\\') {
          ++at;
          continue;
        }
        const int unit = escapedUnit(bytes, size, at);
        if (unit < 0xD800 || unit > 0xDFFF) {
          at += unit < 0 ? 2 : 6;
          continue;
        }
        const int next = escapedUnit(bytes, size, at + 6);
        if (unit < 0xDC00 && next >= 0xDC00 && next <= 0xDFFF) {
          at += 12;  // a pair
          continue;
        }
        std::memcpy(bytes + at + 2, "FFFD", 4);
        changed = true;
        at += 6;
      }
      ++at;
      continue;
    }
    if (!inNumber(bytes[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < size && inNumber(bytes[end])) ++end;
    const std::size_t digits = bytes[at] == '-' ? at + 1 : at;
    const bool longInteger = end >= digits + kLongDigits && bytes[digits] != '0' &&
                             std::all_of(bytes + digits, bytes + end, isDigit);
    if (longInteger) {
      bytes[at] = '0';
      std::memset(bytes + at + 1, ' ', end - at - 1);
      changed = true;
    }
    at = end;
  }
  return changed;
}

}  // namespace

bool ClaudeRecordScanner::scan(std::string_view line, ClaudeRecord& record) {
  const std::size_t words = line.size() / 64 + 2;
  if (marksCapacity_ < words) {
    marks_ = std::make_unique_for_overwrite<Marks[]>(words);
    marksCapacity_ = words;
  }
  widestMarking()(line, marks_.get());
  return Scan(line, marks_.get(), unescaped_, unescapedCapacity_).record(record);
}

void ClaudeRecordScanner::markSpecialBytes(std::string_view line, Marks* marks, bool narrow) {
  (narrow ? markSpecialBytesSSE2 : widestMarking())(line, marks);
}

void ClaudeRecordScanner::trim() {
  if (unescapedCapacity_ > kRetainedParserBytes) {
    unescaped_.reset();
    unescapedCapacity_ = 0;
  }
  if (marksCapacity_ > kRetainedParserBytes / 64) {
    marks_.reset();
    marksCapacity_ = 0;
  }
}

struct ClaudeRecordParser::Implementation {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> padded;  // a copy of a line that lacks readable padding
  std::size_t paddedCapacity = 0;

  // A copy of `line` followed by the parser's padding.
  char* copy(std::string_view line) {
    const std::size_t needed = line.size() + simdjson::SIMDJSON_PADDING;
    if (paddedCapacity < needed) {
      padded = std::make_unique_for_overwrite<char[]>(needed);
      paddedCapacity = needed;
    }
    std::memcpy(padded.get(), line.data(), line.size());
    return padded.get();
  }

  bool read(const char* bytes, std::size_t size, ClaudeRecord& record) {
    const std::size_t capacity = std::max(kParserBytes, size);
    if (parser.capacity() < capacity || parser.max_depth() != kJsonMaxDepth) {
      if (parser.allocate(capacity, kJsonMaxDepth) != SUCCESS) return false;
    }
    // The document parser checks the whole line in one pass: structure, literals, numbers and
    // escapes, with nesting up to the project's limit.
    simdjson::dom::element document;
    simdjson::error_code error =
        parser.parse(reinterpret_cast<const uint8_t*>(bytes), size, false).get(document);
    if (error == simdjson::NUMBER_ERROR || error == simdjson::STRING_ERROR) {
      char* copied = bytes == padded.get() ? padded.get() : copy(std::string_view(bytes, size));
      if (!rewriteForDocumentParser(copied, size)) return false;
      error = parser.parse(reinterpret_cast<const uint8_t*>(copied), size, false).get(document);
    }
    record.reset();
    return error == SUCCESS && readRecord(document, record);
  }
};

ClaudeRecordParser::ClaudeRecordParser() : implementation_(std::make_unique<Implementation>()) {}

ClaudeRecordParser::~ClaudeRecordParser() = default;

bool ClaudeRecordParser::parse(std::string_view line, std::size_t readablePadding,
                               ClaudeRecord& record) {
  Implementation& self = *implementation_;
  const char* bytes =
      readablePadding < simdjson::SIMDJSON_PADDING ? self.copy(line) : line.data();
  return self.read(bytes, line.size(), record);
}

void ClaudeRecordParser::trim() {
  Implementation& self = *implementation_;
  if (self.parser.capacity() > kRetainedParserBytes) {
    self.parser = simdjson::dom::parser();
  }
  if (self.paddedCapacity > kRetainedParserBytes) {
    self.padded.reset();
    self.paddedCapacity = 0;
  }
}

}  // namespace qm
