#pragma once
// What the Claude transcript reader takes from one line, and the two ways it is read. A line
// counts only when it is valid JSON. Most lines are read by a validating scan over their bytes:
// one pass that checks the grammar, UTF-8, escapes, literals and numbers and picks out the few
// members the reader uses, copying nothing but the escaped strings among them. A line the scan
// is not sure of goes to simdjson's document parser, which decides it alone; both read the same
// record from every line the scan takes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "history/claude_response_history.h"

namespace qm {

// The members of one record the reader looks at; the views point into the line or the reader's
// buffers and live until the next line is read.
struct ClaudeRecord {
  std::optional<std::string_view> type;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> uuid;
  std::optional<std::string_view> parentUUID;
  std::optional<std::string_view> subtype;
  std::optional<std::string_view> stopReason;
  std::optional<std::string_view> contentText;  // "message"."content" when it is a string
  bool isSidechain = false;
  bool isMeta = false;
  bool isCompactSummary = false;
  bool hasBlocks = false;   // "content" is an array of objects
  bool hasAnswers = false;  // "toolUseResult" is an object with a non-empty "answers" object
  std::vector<ClaudeResponseHistory::Block> blocks;

  // Back to an empty record, keeping the block list's memory.
  void reset();
};

// The one-pass scan. It takes a line only when it is sure the line is a valid JSON object and
// stays within what it checks itself: numbers without exponent and with at most 18 digits, no
// escaped UTF-16 surrogate, no escape in a member name the reader compares, nesting up to 64.
// Anything else, valid or not, is left to the document parser.
class ClaudeRecordScanner {
 public:
  // True with `record` read; false when the line is left to the parser (`record` is then
  // unspecified).
  bool scan(std::string_view line, ClaudeRecord& record);
  // As ClaudeRecordParser::trim.
  void trim();

  // Where the strings of 64 bytes of a line may end; see the scan.
  struct Marks {
    std::uint64_t quotes = 0;
    std::uint64_t others = 0;
  };
  // One bit per byte of `line`, in words of 64: quotes in `quotes`; backslashes, control
  // characters and bytes from 0x80 up in `others`, where every bit past the line is set, up to
  // the end of the word after the line's last. `marks` has room for line.size() / 64 + 2 words.
  // By the widest vectors this processor has, or 16 bytes at a time with `narrow` (the two are
  // compared in tests).
  static void markSpecialBytes(std::string_view line, Marks* marks, bool narrow = false);

 private:
  std::unique_ptr<Marks[]> marks_;  // for the current line
  std::size_t marksCapacity_ = 0;
  std::unique_ptr<char[]> unescaped_;  // the escaped strings of the current line, decoded
  std::size_t unescapedCapacity_ = 0;
};

// simdjson's document parser, with the repair of valid JSON it refuses (integers beyond 64 bits,
// unpaired surrogate escapes). One per thread; it keeps its buffers between lines.
class ClaudeRecordParser {
 public:
  ClaudeRecordParser();
  ~ClaudeRecordParser();
  ClaudeRecordParser(const ClaudeRecordParser&) = delete;
  ClaudeRecordParser& operator=(const ClaudeRecordParser&) = delete;

  // True when `line` is a valid JSON object, with `record` read. `readablePadding` is how many
  // readable bytes follow the line in memory; with fewer than the parser needs, it is copied.
  bool parse(std::string_view line, std::size_t readablePadding, ClaudeRecord& record);
  // Gives back buffers that grew for a long line, so they do not stay for the rest of a load.
  // The record read last points into them: call this once it is no longer used.
  void trim();

 private:
  struct Implementation;
  std::unique_ptr<Implementation> implementation_;
};

}  // namespace qm
