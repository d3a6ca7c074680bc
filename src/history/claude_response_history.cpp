#include "history/claude_response_history.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

#include "base/json.h"
#include "base/text.h"
#include "history/byte_search.h"
#include "history/parallel_file_reading.h"
#include "history/response_history.h"

namespace qm {

namespace fs = std::filesystem;
using simdjson::SUCCESS;

static_assert(TranscriptLineReader::kPadding >= simdjson::SIMDJSON_PADDING);

namespace {

constexpr std::string_view kUserType = "\"type\":\"user\"";
constexpr std::string_view kToolResultType = "\"type\":\"tool_result\"";
constexpr std::string_view kAPIRequestStart = "{\"type\":\"api-request";
constexpr std::string_view kTimestampKey = "\"timestamp\"";
constexpr std::size_t kPrefilterWindow = 512;
constexpr int kMaxTransparentHops = 64;
// The parser is made ready for lines up to this size at once instead of growing with every
// longer line; one that grew past kRetainedParserBytes for a long line goes back to this size
// afterwards, so its buffers do not stay for the rest of the load.
constexpr std::size_t kParserBytes = std::size_t{1} << 20;
constexpr std::size_t kRetainedParserBytes = std::size_t{4} << 20;

const std::vector<std::string> kSkippedFolders = {"subagents", "tool-results"};

// What the reader takes from one record; the views point into the parser's buffers and live
// until the next line.
struct Record {
  std::optional<std::string_view> type;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> uuid;
  std::optional<std::string_view> parentUUID;
  std::optional<std::string_view> subtype;
  std::optional<std::string_view> stopReason;
  std::optional<std::string_view> contentText;  // "content" when it is a string
  bool isSidechain = false;
  bool isMeta = false;
  bool isCompactSummary = false;
  bool hasBlocks = false;   // "content" is an array of objects
  bool hasAnswers = false;  // "toolUseResult" is an object with a non-empty "answers" object
  std::vector<ClaudeResponseHistory::Block> blocks;

  void reset() {
    std::vector<ClaudeResponseHistory::Block> kept = std::move(blocks);
    kept.clear();
    *this = Record{};
    blocks = std::move(kept);
  }
};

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
void readBlock(simdjson::dom::object object, Record& record) {
  ClaudeResponseHistory::Block block;
  for (const auto [key, value] : object) {
    if (key == "type") {
      readString(value, block.type);
    } else if (key == "name") {
      readString(value, block.name);
    } else if (key == "id") {
      readString(value, block.id);
    } else if (key == "tool_use_id") {
      readString(value, block.toolUseID);
    } else if (key == "is_error") {
      readTrue(value, block.isError);
    }
  }
  record.blocks.push_back(block);
}

void readContent(simdjson::dom::element value, Record& record) {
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

void readMessage(simdjson::dom::element value, Record& record) {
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

void readToolUseResult(simdjson::dom::element value, Record& record) {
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
bool readRecord(simdjson::dom::element document, Record& record) {
  simdjson::dom::object top;
  if (document.get_object().get(top) != SUCCESS) return false;
  for (const auto [key, value] : top) {
    if (key == "type") {
      readString(value, record.type);
    } else if (key == "timestamp") {
      readString(value, record.timestamp);
    } else if (key == "uuid") {
      readString(value, record.uuid);
    } else if (key == "parentUuid") {
      readString(value, record.parentUUID);
    } else if (key == "subtype") {
      readString(value, record.subtype);
    } else if (key == "isSidechain") {
      readTrue(value, record.isSidechain);
    } else if (key == "isMeta") {
      readTrue(value, record.isMeta);
    } else if (key == "isCompactSummary") {
      readTrue(value, record.isCompactSummary);
    } else if (key == "message") {
      readMessage(value, record);
    } else if (key == "toolUseResult") {
      readToolUseResult(value, record);
    }
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the escape "\uXXXX" at `at` (the backslash), or -1.
int escapedUnit(const char* bytes, std::size_t size, std::size_t at) {
  if (at + 6 > size || bytes[at] != '\\' || bytes[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexValue(bytes[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Rewrites in place, at the same length, the valid JSON that the document parser refuses and
// tells whether there was any: integers that do not fit 64 bits become 0 (the reader never uses
// a number), and escapes of unpaired UTF-16 surrogates become U+FFFD, as a decoder that replaces
// them reads them (Claude Code writes such escapes when a text was cut inside a pair). A line
// the parser refused is parsed again in this form, so it counts exactly when it is valid JSON.
// The line has passed the parser's first stage: its strings are closed.
bool rewriteForDocumentParser(char* bytes, std::size_t size) {
  constexpr std::size_t kLongDigits = 19;  // shorter integers always fit
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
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

bool headRejects(std::string_view line, bool questionsPending) {
  const std::string_view window = line.substr(0, kPrefilterWindow);
  // While no question is pending a tool result cannot end a wait.
  if (!questionsPending && byte_search::contains(window, kUserType) &&
      byte_search::contains(window, kToolResultType)) {
    return true;
  }
  return line.starts_with(kAPIRequestStart);
}

const ClaudeResponseHistory::Parent* findParent(const ClaudeResponseHistory::FileState& state,
                                                std::string_view id) {
  auto found = state.parents.find(id);
  return found == state.parents.end() ? nullptr : &found->second;
}

}  // namespace

struct ClaudeResponseHistory::LineParser::Implementation {
  Date from;
  Date to;
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> padded;  // a copy of a line that lacks readable padding
  std::size_t paddedCapacity = 0;
  Record record;

  // A copy of `line` followed by the parser's padding.
  char* copy(std::string_view line);
  // Parses and reads one record; false when the line is not a JSON object.
  bool read(const char* bytes, std::size_t size);
  void apply(FileState& state);
};

char* ClaudeResponseHistory::LineParser::Implementation::copy(std::string_view line) {
  const std::size_t needed = line.size() + simdjson::SIMDJSON_PADDING;
  if (paddedCapacity < needed) {
    padded = std::make_unique_for_overwrite<char[]>(needed);
    paddedCapacity = needed;
  }
  std::memcpy(padded.get(), line.data(), line.size());
  return padded.get();
}

bool ClaudeResponseHistory::LineParser::Implementation::read(const char* bytes,
                                                             std::size_t size) {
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

ClaudeResponseHistory::LineParser::LineParser(Date from, Date to)
    : implementation_(std::make_unique<Implementation>()) {
  implementation_->from = from;
  implementation_->to = to;
}

ClaudeResponseHistory::LineParser::~LineParser() = default;

bool ClaudeResponseHistory::LineParser::wantsLine(std::string_view head,
                                                  const FileState& state) const {
  return !headRejects(head, !state.pendingQuestions.empty());
}

void ClaudeResponseHistory::LineParser::parseLine(std::string_view line, FileState& state,
                                                  std::size_t readablePadding) {
  if (headRejects(line, !state.pendingQuestions.empty())) return;
  // The key sits near the end of Claude Code's records, so look from there.
  if (!byte_search::contains(line, kTimestampKey, true)) return;

  Implementation& self = *implementation_;
  const char* bytes =
      readablePadding < simdjson::SIMDJSON_PADDING ? self.copy(line) : line.data();
  if (self.read(bytes, line.size())) self.apply(state);
  if (self.parser.capacity() > kRetainedParserBytes) {
    self.parser = simdjson::dom::parser();
  }
  if (self.paddedCapacity > kRetainedParserBytes) {
    self.padded.reset();
    self.paddedCapacity = 0;
  }
}

void ClaudeResponseHistory::LineParser::Implementation::apply(FileState& state) {
  const Record& r = record;
  if (r.isSidechain || !r.type || !r.timestamp) return;
  const std::optional<Date> time = parseISO8601WithFractionalSeconds(*r.timestamp);
  if (!time || *time < from || *time > to) return;

  const std::string_view type = *r.type;
  const bool isAssistant = type == "assistant";
  const bool finishedTurn = isAssistant && r.stopReason &&
                            (*r.stopReason == "end_turn" || *r.stopReason == "stop_sequence");
  if (r.uuid) {
    Parent parent;
    if (r.parentUUID) parent.id = state.keep(*r.parentUUID);
    parent.transparent =
        type == "attachment" || (type == "system" && r.subtype == "stop_hook_summary");
    if (finishedTurn) parent.finishedAt = *time;
    auto stored = state.parents.find(*r.uuid);
    if (stored != state.parents.end()) {
      stored->second = parent;
    } else {
      state.parents.emplace(state.keep(*r.uuid), parent);
    }
  }
  const std::span<const Block> blocks =
      r.hasBlocks ? std::span<const Block>(r.blocks) : std::span<const Block>();

  if (isAssistant) {
    for (const Block& block : blocks) {
      if (block.type == "tool_use" && block.name == "AskUserQuestion" && block.id) {
        state.pendingQuestions.insert_or_assign(std::string(*block.id), *time);
      }
    }
    return;
  }
  if (type != "user" || !r.uuid) return;

  const bool answers = std::any_of(blocks.begin(), blocks.end(),
                                   [](const Block& block) { return block.type == "tool_result"; });
  if (answers) {
    if (!r.hasAnswers) return;  // questions stay pending for a later answer
    for (const Block& block : blocks) {
      if (block.type != "tool_result" || block.isError || !block.toolUseID) continue;
      auto asked = state.pendingQuestions.find(*block.toolUseID);
      if (asked == state.pendingQuestions.end()) continue;
      state.intervals.push_back(ResponseInterval{std::string(*block.toolUseID),
                                                 ResponseMetric::questions, asked->second, *time});
      state.pendingQuestions.erase(asked);
    }
    return;
  }

  if (r.isMeta || r.isCompactSummary || !isOwnUserMessage(r.contentText, blocks)) return;
  const Parent* parent = r.parentUUID ? findParent(state, *r.parentUUID) : nullptr;
  for (int hop = 0; hop < kMaxTransparentHops && parent != nullptr && parent->transparent; ++hop) {
    parent = parent->id ? findParent(state, *parent->id) : nullptr;
  }
  if (parent != nullptr && parent->finishedAt) {
    state.intervals.push_back(ResponseInterval{std::string(*r.uuid), ResponseMetric::betweenTurns,
                                               *parent->finishedAt, *time});
  }
}

std::string_view ClaudeResponseHistory::FileState::keep(std::string_view text) {
  if (text.empty()) return {};
  char* copy = static_cast<char*>(arena.allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());
  return std::string_view(copy, text.size());
}

bool ClaudeResponseHistory::isOwnUserMessage(std::optional<std::string_view> content,
                                             std::span<const Block> blocks) {
  if (content) {
    const std::string_view rest = withoutLeadingWhitespace(*content);
    if (rest.empty()) return false;
    if (rest.front() != '<') return true;
    // "<" with a combining mark on it is another character.
    return prefixCharacters(rest.substr(0, 64), 1) != "<";
  }
  return std::any_of(blocks.begin(), blocks.end(), [](const Block& block) {
    return block.type == "text" || block.type == "image";
  });
}

namespace {

CancellableResult<std::vector<ResponseInterval>> readTranscript(
    TranscriptLineReader& reader, ClaudeResponseHistory::LineParser& parser, const fs::path& file,
    const std::stop_token& stop) {
  ClaudeResponseHistory::FileState state;
  const LineReadResult result = reader.read(
      file, stop,
      [&](std::string_view line) { parser.parseLine(line, state, TranscriptLineReader::kPadding); },
      [&](std::string_view head) { return parser.wantsLine(head, state); });
  if (result == LineReadResult::cancelled ||
      (result == LineReadResult::unreadable && stop.stop_requested())) {
    return CancellableResult<std::vector<ResponseInterval>>::cancellation();
  }
  if (result == LineReadResult::unreadable) {
    return CancellableResult<std::vector<ResponseInterval>>::none();
  }
  return CancellableResult<std::vector<ResponseInterval>>::of(std::move(state.intervals));
}

}  // namespace

CancellableResult<std::vector<ResponseInterval>> ClaudeResponseHistory::fileIntervals(
    const fs::path& file, Date from, Date to, const std::stop_token& stop) {
  TranscriptLineReader reader;
  LineParser parser(from, to);
  return readTranscript(reader, parser, file, stop);
}

CancellableResult<std::vector<ResponseInterval>> ClaudeResponseHistory::intervals(
    const fs::path& root, Date from, Date to, ResponseHistoryCache* cache,
    const std::stop_token& stop, unsigned threadCount) {
  using Result = CancellableResult<std::vector<ResponseInterval>>;
  const auto files = ResponseHistory::transcriptFiles(root / "projects", from, kSkippedFolders);
  if (!files) return Result::none();
  if (cache != nullptr && (from != Date::distantPast() || to != Date::distantFuture())) {
    cache = nullptr;  // only the whole history is cached
  }
  const auto makeReader = [&]() -> FileIntervalsReader {
    auto reader = std::make_shared<TranscriptLineReader>();
    auto parser = std::make_shared<LineParser>(from, to);
    return [reader, parser, &stop](const fs::path& file) {
      return readTranscript(*reader, *parser, file, stop);
    };
  };
  return readFilesInParallel(*files, cache, UsageLimitProbeProvider::claude, "file", makeReader,
                             stop, threadCount);
}

}  // namespace qm
