/*
 * Works out how long the user took to respond in Claude transcripts: from a question the assistant
 * asked to its answer, and from the end of a turn to the user's next own message. Each line passes
 * a cheap text filter, is read into a record and is then applied to a state that lives for one
 * file. That state carries pending questions and parent links from line to line, so lines must be
 * applied in file order. For a whole history, each reader made for the parallel reading has its
 * own line buffer and parser.
 */
#include "history/claude_response_history.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "history/byte_search.h"
#include "history/claude_record.h"
#include "history/parallel_file_reading.h"
#include "history/response_history.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUserType = "\"type\":\"user\"";
constexpr std::string_view kToolResultType = "\"type\":\"tool_result\"";
constexpr std::string_view kAPIRequestStart = "{\"type\":\"api-request";
constexpr std::string_view kTimestampKey = "\"timestamp\"";
constexpr std::size_t kPrefilterWindow = 512;
constexpr int kMaxTransparentHops = 64;
const std::vector<std::string> kSkippedFolders = {"subagents", "tool-results"};

// Decides from raw text, before any JSON is read, that a line cannot matter. Only the first 512
// bytes are searched, so a marker further in just means the line is read in full. A tool result
// dropped here leaves no parent entry, which changes nothing: it is neither transparent nor a
// finished turn, so a walk reaching it would end without an interval anyway.
bool headRejects(std::string_view line, bool questionsPending) {
  if (line.starts_with(kAPIRequestStart)) return true;
  const std::string_view window = line.substr(0, kPrefilterWindow);
  // While no question is pending a tool result cannot end a wait.
  return !questionsPending && byte_search::contains(window, kUserType) &&
         byte_search::contains(window, kToolResultType);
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
  ClaudeRecordScanner scanner;
  ClaudeRecordParser parser;
  ClaudeRecord record;

  void apply(FileState& state);
};

ClaudeResponseHistory::LineParser::LineParser(Date from, Date to)
    : implementation_(std::make_unique<Implementation>()) {
  implementation_->from = from;
  implementation_->to = to;
}

// Defined here, where Implementation is complete, because the unique_ptr has to destroy it.
ClaudeResponseHistory::LineParser::~LineParser() = default;

bool ClaudeResponseHistory::LineParser::wantsLine(std::string_view head,
                                                  const FileState& state) const {
  return !headRejects(head, !state.pendingQuestions.empty());
}

void ClaudeResponseHistory::LineParser::parseLine(std::string_view line, FileState& state,
                                                  std::size_t readablePadding) {
  // The answer depends on the questions pending now, so it must be asked in file order, after the
  // earlier lines were applied.
  if (headRejects(line, !state.pendingQuestions.empty())) return;
  // The key sits near the end of Claude Code's records, so look from there.
  if (!byte_search::contains(line, kTimestampKey, true)) return;

  Implementation& self = *implementation_;
  // The scan takes almost every line; the parser decides the rest.
  if (self.scanner.scan(line, self.record) ||
      self.parser.parse(line, readablePadding, self.record)) {
    self.apply(state);
  }
  // Only after apply: the record's views may point into the buffers given back here.
  self.scanner.trim();
  self.parser.trim();
}

void ClaudeResponseHistory::LineParser::Implementation::apply(FileState& state) {
  const ClaudeRecord& r = record;
  if (r.isSidechain || !r.type || !r.timestamp) return;
  const std::optional<Date> time = parseISO8601WithFractionalSeconds(*r.timestamp);
  // Both bounds are inclusive. A record outside them leaves no trace in the state, so a turn
  // finished before `from` yields no interval even if the reply falls inside the range.
  if (!time || *time < from || *time > to) return;

  const std::string_view type = *r.type;
  const bool isAssistant = type == "assistant";
  const bool finishedTurn = isAssistant && r.stopReason &&
                            (*r.stopReason == "end_turn" || *r.stopReason == "stop_sequence");
  // Every dated main-chain record with a uuid is stored, whatever its type, because a later
  // message may name it as its parent.
  if (r.uuid) {
    Parent parent;
    // The record's views end with the next line, so ids that outlive it are copied into the
    // state's arena.
    if (r.parentUUID) parent.id = state.keep(*r.parentUUID);
    parent.transparent =
        type == "attachment" || (type == "system" && r.subtype == "stop_hook_summary");
    if (finishedTurn) parent.finishedAt = *time;
    auto stored = state.parents.find(*r.uuid);
    if (stored != state.parents.end()) {
      // A repeated uuid takes the newer values and keeps the key already stored.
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
        // If the same id is asked again, the wait counts from the later time.
        state.pendingQuestions.insert_or_assign(std::string(*block.id), *time);
      }
    }
    return;
  }
  if (type != "user" || !r.uuid) return;

  // One tool_result block is enough to make the record an answer, so it is never also counted as a
  // message between turns.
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
      // Erased once answered, so a second result for the same id adds no interval.
      state.pendingQuestions.erase(asked);
    }
    return;
  }

  if (r.isMeta || r.isCompactSummary || !isOwnUserMessage(r.contentText, blocks)) return;
  const Parent* parent = r.parentUUID ? findParent(state, *r.parentUUID) : nullptr;
  // Walks past attachments and stop hook summaries to the record they follow. With a turn finished
  // at 10:00, a summary whose parent is that turn, and a message at 10:05 whose parent is the
  // summary, one hop gives the interval 10:00 to 10:05. The limit ends the walk if parents form a
  // loop; a transparent record has no finish time, so running out of hops adds nothing.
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

// String content decides alone; blocks are looked at only without it. Text starting with "<" after
// whitespace does not count as the user's own, so "<tag>" gives false and "  hello" true.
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
  // A stop can also surface as a failed read; reporting it as cancellation keeps it apart from a
  // file that cannot be read.
  if (result == LineReadResult::cancelled ||
      (result == LineReadResult::unreadable && stop.stop_requested())) {
    return CancellableResult<std::vector<ResponseInterval>>::cancellation();
  }
  if (result == LineReadResult::unreadable) {
    return CancellableResult<std::vector<ResponseInterval>>::none();
  }
  // Questions still unanswered at the end of the file are dropped with the state.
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
  const auto files =
      ResponseHistory::describedTranscriptFiles(root / "projects", from, kSkippedFolders);
  if (!files) return Result::none();
  if (cache != nullptr && (from != Date::distantPast() || to != Date::distantFuture())) {
    cache = nullptr;  // only the whole history is cached
  }
  // Each call makes a separate reader and parser, since both keep buffers that must not be shared
  // between threads. Shared ownership keeps the closure copyable; `stop` is held by reference and
  // must outlive it.
  const auto makeReader = [&]() -> FileIntervalsReader {
    auto reader = std::make_shared<TranscriptLineReader>();
    auto parser = std::make_shared<LineParser>(from, to);
    return [reader, parser, &stop](const fs::path& file) {
      return readTranscript(*reader, *parser, file, stop);
    };
  };
  return readFilesInParallel(files->paths, files->attributes, cache,
                             UsageLimitProbeProvider::claude, "file", makeReader, stop,
                             threadCount);
}

}  // namespace qm
