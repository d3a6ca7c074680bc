#include "history/claude_response_history.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

#include "base/json.h"
#include "base/text.h"
#include "history/parallel_file_reading.h"
#include "history/response_history.h"

namespace qm {

namespace fs = std::filesystem;
namespace od = simdjson::ondemand;
using simdjson::error_code;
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

// Walks a value the reader does not use, so that the line is refused exactly when it is not
// JSON: containers are entered up to the project's nesting limit and every literal and number
// is checked. `depth` is the nesting level the value would have as a container. Strings are
// passed over as they are.
error_code checkValue(od::value& value, std::size_t depth) {
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case od::json_type::object: {
      if (depth > kJsonMaxDepth) return simdjson::DEPTH_ERROR;
      od::object object;
      if (auto error = value.get_object().get(object)) return error;
      for (auto member : object) {
        od::field field;
        if (auto error = std::move(member).get(field)) return error;
        if (auto error = checkValue(field.value(), depth + 1)) return error;
      }
      return SUCCESS;
    }
    case od::json_type::array: {
      if (depth > kJsonMaxDepth) return simdjson::DEPTH_ERROR;
      od::array array;
      if (auto error = value.get_array().get(array)) return error;
      for (auto element : array) {
        od::value item;
        if (auto error = std::move(element).get(item)) return error;
        if (auto error = checkValue(item, depth + 1)) return error;
      }
      return SUCCESS;
    }
    case od::json_type::string: {
      od::raw_json_string raw;
      return value.get_raw_json_string().get(raw);
    }
    case od::json_type::number: {
      double number;
      return value.get_double().get(number);
    }
    case od::json_type::boolean: {
      bool flag;
      return value.get_bool().get(flag);
    }
    case od::json_type::null: {
      bool isNull = false;
      if (auto error = value.is_null().get(isNull)) return error;
      return isNull ? SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// A member that must be a string to count; any other value leaves it absent (a later duplicate
// member replaces an earlier one, as in a parsed object).
error_code readString(od::value& value, std::optional<std::string_view>& out, std::size_t depth) {
  out.reset();
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type != od::json_type::string) return checkValue(value, depth);
  std::string_view text;
  if (auto error = value.get_string().get(text)) return error;
  out = text;
  return SUCCESS;
}

// A member that counts only as the Boolean true.
error_code readTrue(od::value& value, bool& out, std::size_t depth) {
  out = false;
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type != od::json_type::boolean) return checkValue(value, depth);
  return value.get_bool().get(out);
}

// Calls `member(key, value)` for every member of an object value; other values are checked and
// `onOther` is told.
template <typename Member>
error_code forEachMember(od::value& value, std::size_t depth, bool& isObject, Member member) {
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  isObject = type == od::json_type::object;
  if (!isObject) return checkValue(value, depth);
  if (depth > kJsonMaxDepth) return simdjson::DEPTH_ERROR;
  od::object object;
  if (auto error = value.get_object().get(object)) return error;
  for (auto entry : object) {
    od::field field;
    if (auto error = std::move(entry).get(field)) return error;
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return error;
    if (auto error = member(key, field.value())) return error;
  }
  return SUCCESS;
}

error_code readBlock(od::value& value, std::size_t depth, Record& record, bool& isObject) {
  ClaudeResponseHistory::Block block;
  error_code error =
      forEachMember(value, depth, isObject, [&](std::string_view key, od::value& member) {
        if (key == "type") return readString(member, block.type, depth + 1);
        if (key == "name") return readString(member, block.name, depth + 1);
        if (key == "id") return readString(member, block.id, depth + 1);
        if (key == "tool_use_id") return readString(member, block.toolUseID, depth + 1);
        if (key == "is_error") return readTrue(member, block.isError, depth + 1);
        return checkValue(member, depth + 1);
      });
  if (!error && isObject) record.blocks.push_back(block);
  return error;
}

error_code readContent(od::value& value, std::size_t depth, Record& record) {
  record.contentText.reset();
  record.hasBlocks = false;
  record.blocks.clear();
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == od::json_type::string) return readString(value, record.contentText, depth);
  if (type != od::json_type::array) return checkValue(value, depth);
  if (depth > kJsonMaxDepth) return simdjson::DEPTH_ERROR;
  od::array array;
  if (auto error = value.get_array().get(array)) return error;
  bool allObjects = true;
  for (auto element : array) {
    od::value item;
    if (auto error = std::move(element).get(item)) return error;
    bool isObject = false;
    if (auto error = readBlock(item, depth + 1, record, isObject)) return error;
    allObjects = allObjects && isObject;
  }
  // Blocks count only when every element is an object.
  record.hasBlocks = allObjects;
  if (!allObjects) record.blocks.clear();
  return SUCCESS;
}

error_code readMessage(od::value& value, std::size_t depth, Record& record) {
  record.stopReason.reset();
  record.contentText.reset();
  record.hasBlocks = false;
  record.blocks.clear();
  bool isObject = false;
  return forEachMember(value, depth, isObject, [&](std::string_view key, od::value& member) {
    if (key == "stop_reason") return readString(member, record.stopReason, depth + 1);
    if (key == "content") return readContent(member, depth + 1, record);
    return checkValue(member, depth + 1);
  });
}

error_code readToolUseResult(od::value& value, std::size_t depth, Record& record) {
  record.hasAnswers = false;
  bool isObject = false;
  return forEachMember(value, depth, isObject, [&](std::string_view key, od::value& member) {
    if (key != "answers") return checkValue(member, depth + 1);
    std::size_t count = 0;
    bool answersObject = false;
    error_code error =
        forEachMember(member, depth + 1, answersObject, [&](std::string_view, od::value& answer) {
          ++count;
          return checkValue(answer, depth + 2);
        });
    record.hasAnswers = answersObject && count > 0;
    return error;
  });
}

error_code readRecord(od::document& document, Record& record) {
  od::value top;
  if (auto error = document.get_value().get(top)) return error;
  bool isObject = false;
  error_code error = forEachMember(top, 1, isObject, [&](std::string_view key, od::value& member) {
    if (key == "type") return readString(member, record.type, 2);
    if (key == "timestamp") return readString(member, record.timestamp, 2);
    if (key == "uuid") return readString(member, record.uuid, 2);
    if (key == "parentUuid") return readString(member, record.parentUUID, 2);
    if (key == "subtype") return readString(member, record.subtype, 2);
    if (key == "isSidechain") return readTrue(member, record.isSidechain, 2);
    if (key == "isMeta") return readTrue(member, record.isMeta, 2);
    if (key == "isCompactSummary") return readTrue(member, record.isCompactSummary, 2);
    if (key == "message") return readMessage(member, 2, record);
    if (key == "toolUseResult") return readToolUseResult(member, 2, record);
    return checkValue(member, 2);
  });
  if (error) return error;
  if (!isObject) return simdjson::INCORRECT_TYPE;
  // Anything after the record makes the line invalid JSON.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
    return simdjson::TRAILING_CONTENT;
  }
  return SUCCESS;
}

bool headRejects(std::string_view line, bool questionsPending) {
  const std::string_view window = line.substr(0, kPrefilterWindow);
  // While no question is pending a tool result cannot end a wait.
  if (!questionsPending && window.find(kUserType) != std::string_view::npos &&
      window.find(kToolResultType) != std::string_view::npos) {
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
  od::parser parser;
  std::unique_ptr<char[]> padded;  // a copy of a line that lacks readable padding
  std::size_t paddedCapacity = 0;
  Record record;

  void apply(FileState& state);
};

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
  if (line.rfind(kTimestampKey) == std::string_view::npos) return;

  Implementation& self = *implementation_;
  const char* bytes = line.data();
  std::size_t allocated = line.size() + readablePadding;
  if (readablePadding < simdjson::SIMDJSON_PADDING) {
    const std::size_t needed = line.size() + simdjson::SIMDJSON_PADDING;
    if (self.paddedCapacity < needed) {
      self.padded = std::make_unique_for_overwrite<char[]>(needed);
      self.paddedCapacity = needed;
    }
    std::memcpy(self.padded.get(), line.data(), line.size());
    bytes = self.padded.get();
    allocated = self.paddedCapacity;
  }

  if (self.parser.capacity() < std::max(kParserBytes, line.size())) {
    if (self.parser.allocate(std::max(kParserBytes, line.size())) != SUCCESS) return;
  }
  self.record.reset();
  od::document document;
  bool parsed = !self.parser.iterate(bytes, line.size(), allocated).get(document) &&
                !readRecord(document, self.record);
  if (parsed) self.apply(state);
  if (self.parser.capacity() > kRetainedParserBytes) {
    self.parser = od::parser();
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
    if (r.parentUUID) parent.id = std::string(*r.parentUUID);
    parent.transparent =
        type == "attachment" || (type == "system" && r.subtype == "stop_hook_summary");
    if (finishedTurn) parent.finishedAt = *time;
    state.parents.insert_or_assign(std::string(*r.uuid), std::move(parent));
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
