// Codex rollout files: waits between turns and questions read from the session records.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "history/codex_response_history.h"
#include "history/parallel_file_reading.h"
#include "history/read_only_file.h"
#include "history/response_history.h"
#include "observers/codex/codex_client_info.h"
#include "observers/codex/codex_rollout_observer.h"
#include "observers/codex/thread_json.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Each rollout line is screened by byte search, decoded as JSON only if it may matter, and passed
// by record type to eventMessage or responseItem, which update the one RolloutState of its file.
// Waits between turns and answered tool calls become intervals at once, while asynchronous
// questions gather in state.questions and are turned into intervals after the last line. Lines
// must be applied in file order, because a finished turn or a tool call is paired only with what
// follows it. rolloutIntervals lists the files and supplies a factory of RolloutFileReader objects
// for reading them in parallel.
constexpr std::string_view kUserInputNamespace = "message_user";

// Lines that may matter in full mode contain one of these. "user_message" also covers the
// question-reply tag "send_user_message_question_reply", and "UserMessage" covers
// "SteeringUserMessage".
constexpr std::array<std::string_view, 5> kFullModeWords = {
    "task_complete", "turn_aborted", "UserMessage", "AgentMessage", "user_message"};

bool contains(std::string_view line, std::string_view pattern) {
  return ::memmem(line.data(), line.size(), pattern.data(), pattern.size()) != nullptr;
}

const std::string* stringMember(const Json& object, std::string_view key) {
  const Json* value = jsonMember(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool isArrayOfObjects(const Json* value) {
  return value != nullptr && value->is_array() &&
         std::all_of(value->begin(), value->end(),
                     [](const Json& item) { return item.is_object(); });
}

// A non-empty array whose every element is a string.
bool isNonEmptyStringArray(const Json* value) {
  return value != nullptr && value->is_array() && !value->empty() &&
         std::all_of(value->begin(), value->end(),
                     [](const Json& item) { return item.is_string(); });
}

bool isQuestionReply(std::string_view text) {
  return withoutLeadingWhitespace(text).starts_with(questionReplyOpeningTag);
}

// The output of a "request_user_input" call carries at least one real answer: a JSON object
// whose "answers" object maps each question to an object, one of which has a non-empty "answers"
// array of strings.
bool outputAnswers(const Json& payload) {
  const std::string* output = stringMember(payload, "output");
  if (output == nullptr) return false;
  const std::optional<Json> parsed = parseJsonValue(*output);
  if (!parsed || !parsed->is_object()) return false;
  const Json* answers = jsonObject(jsonMember(*parsed, "answers"));
  if (answers == nullptr) return false;
  bool answered = false;
  for (const Json& answer : *answers) {
    // One value that is not an object voids the whole output, even after a real answer:
    // {"a":{"answers":["x"]},"b":1} gives false, while {"a":{"answers":[]},"b":{"answers":["x"]}}
    // gives true.
    if (!answer.is_object()) return false;
    answered = answered || isNonEmptyStringArray(jsonMember(answer, "answers"));
  }
  return answered;
}

// A user's message ends the wait after a finished turn; a question reply is no new message.
void userMessage(CodexResponseHistory::RolloutState& state, std::string_view text, std::string id,
                 Date time) {
  if (state.lastAgentFinish && !isQuestionReply(text)) {
    state.intervals.push_back(ResponseInterval{std::move(id), ResponseMetric::betweenTurns,
                                               *state.lastAgentFinish, time});
  }
  // The finish is used up whether or not an interval came of it. A second message in a row
  // therefore measures nothing, nor does a message that follows a question reply, until another
  // turn finishes.
  state.lastAgentFinish.reset();
}

void eventMessage(CodexResponseHistory::RolloutState& state, const Json& payload,
                  std::string_view payloadType, std::string_view sessionID,
                  std::string_view timestamp, Date time) {
  if (payloadType == "task_complete") {
    const std::string* last = stringMember(payload, "last_agent_message");
    // A turn that completes without a final message also clears an older finish, so the next
    // message is not measured from a turn before it.
    state.lastAgentFinish =
        last != nullptr && !last->empty() ? std::optional<Date>(time) : std::nullopt;
  } else if (payloadType == "turn_aborted") {
    state.lastAgentFinish.reset();
  } else if (payloadType == "user_message") {
    const std::string* message = stringMember(payload, "message");
    const std::string_view text = message != nullptr ? std::string_view(*message) : "";
    // A message with neither text nor images returns before userMessage, so the finished turn
    // keeps waiting for the next message.
    if (text.empty() && !isNonEmptyStringArray(jsonMember(payload, "images"))) return;
    // The interval's id is built from the session id and the record's timestamp text as written,
    // so reading the same file again gives the same id.
    std::string id(sessionID);
    id += ':';
    id += timestamp;
    userMessage(state, text, std::move(id), time);
  } else if (payloadType == "item_completed") {
    const Json* item = jsonObject(jsonMember(payload, "item"));
    if (item == nullptr) return;
    const std::string* itemID = stringMember(*item, "id");
    const std::string* itemType = stringMember(*item, "type");
    if (itemID == nullptr || itemType == nullptr) return;
    if (*itemType == "AgentMessage") {
      const std::string* delivery = stringMember(*item, "delivery");
      if (delivery == nullptr || *delivery != "async") return;
      const Json* questions = jsonArray(jsonMember(*item, "questions"));
      // A missing "questions" array counts as 0, which present() ignores.
      state.questions.present(
          *itemID, time, questions != nullptr ? static_cast<std::int64_t>(questions->size()) : 0);
    } else if (*itemType == "UserMessage") {
      // Answers are taken before the content check because they may also stand in the item's
      // "input". An item with unusable content can thus still answer questions, but it leaves
      // lastAgentFinish as it was.
      state.questions.recordAnswersFromItem(*item, time);
      const Json* content = jsonMember(*item, "content");
      if (!isArrayOfObjects(content)) return;
      std::string text;
      bool first = true;
      for (const Json& part : *content) {
        const std::string* partText = stringMember(part, "text");
        if (partText == nullptr) continue;
        // Parts without string text are skipped and add no separator: "a", an image and "b" give
        // "a\nb". Content without any text gives an empty string, which still ends the wait in
        // userMessage.
        if (!first) text += '\n';
        first = false;
        text += *partText;
      }
      userMessage(state, text, *itemID, time);
    } else if (*itemType == "SteeringUserMessage") {
      // A steering message can answer questions once it is accepted, but it neither ends nor
      // starts a wait between turns.
      const std::string* status = stringMember(*item, "status");
      if (status != nullptr && *status == "accepted") {
        state.questions.recordAnswersFromItem(*item, time);
      }
    }
  }
}

void responseItem(CodexResponseHistory::RolloutState& state, const Json& payload,
                  std::string_view payloadType, Date time) {
  if (payloadType == "message") {
    const std::string* role = stringMember(payload, "role");
    const Json* content = jsonMember(payload, "content");
    if (role == nullptr || *role != "user" || !isArrayOfObjects(content)) return;
    // User messages in this form only supply answers; the waits between turns come from
    // "event_msg" records. A reply recorded in both forms still counts once, since Questions keeps
    // one time per answer key.
    for (const Json& part : *content) {
      if (const std::string* text = stringMember(part, "text")) {
        state.questions.recordAnswersIn(*text, time);
      }
    }
  } else if (payloadType == "function_call") {
    const std::string* name = stringMember(payload, "name");
    if (name == nullptr || *name != "request_user_input") return;
    // Codex asks from a plain "request_user_input" tool and, since 0.177, from the same tool in
    // its "message_user" namespace; a same-named tool of any other namespace is another tool.
    const Json* space = jsonMember(payload, "namespace");
    if (space != nullptr && !(space->is_string() && *space == kUserInputNamespace)) return;
    if (const std::string* callID = stringMember(payload, "call_id")) {
      // A repeated call id replaces the earlier time, so the wait is measured from the latest
      // call.
      state.pendingCalls.insert_or_assign(*callID, time);
    }
  } else if (payloadType == "function_call_output") {
    const std::string* callID = stringMember(payload, "call_id");
    if (callID == nullptr) return;
    const auto pending = state.pendingCalls.find(*callID);
    if (pending == state.pendingCalls.end()) return;
    const Date asked = pending->second;
    // The call is removed before its output is judged, so an output without a real answer ends it
    // with no interval. Once the map is empty, parseRolloutRecord can again pass over output lines
    // undecoded.
    state.pendingCalls.erase(pending);
    if (outputAnswers(payload)) {
      state.intervals.push_back(ResponseInterval{*callID, ResponseMetric::questions, asked, time});
    }
  }
}

// One thread's reading of rollout files: its line reader and search buffer serve file after file.
class RolloutFileReader {
 public:
  RolloutFileReader(bool questionsOnly, Date from, Date to, const std::stop_token& stop)
      : questionsOnly_(questionsOnly), from_(from), to_(to), stop_(stop) {}

  CancellableResult<bool> contains(const fs::path& file, std::string_view bytes) {
    if (bytes.empty()) return CancellableResult<bool>::of(true);
    ReadOnlyFile fd(file);
    if (!fd.isRegularFile()) return CancellableResult<bool>::none();
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A match may straddle two chunks, so one byte less than the pattern is carried over. For the
    // 20 bytes of kCallMarker that is 19: enough to complete a split match, too few to hold a
    // whole one.
    const std::size_t carry = bytes.size() - 1;
    const std::size_t capacity = CodexResponseHistory::kSearchChunkBytes + carry;
    // The buffer only grows and is reused for later searches. It may start uninitialized because
    // only bytes that were read are searched.
    if (searchCapacity_ < capacity) {
      searchBuffer_ = std::make_unique_for_overwrite<char[]>(capacity);
      searchCapacity_ = capacity;
    }
    char* const buffer = searchBuffer_.get();
    std::size_t kept = 0;  // bytes carried over from the previous chunk
    while (true) {
      // `kept` is at most `carry`, so a full chunk read behind it still fits the capacity.
      const ssize_t got = ::read(fd.get(), buffer + kept, CodexResponseHistory::kSearchChunkBytes);
      if (got < 0) {
        if (errno == EINTR) continue;
        return CancellableResult<bool>::none();
      }
      // At the end of the file the carried bytes were already searched with their own chunk, so
      // nothing is left to look at. An empty file ends here too.
      if (got == 0) return CancellableResult<bool>::of(false);
      if (stop_.stop_requested()) return CancellableResult<bool>::cancellation();
      const std::size_t filled = kept + static_cast<std::size_t>(got);
      if (::memmem(buffer, filled, bytes.data(), bytes.size()) != nullptr) {
        return CancellableResult<bool>::of(true);
      }
      // A read can return less than a chunk, leaving fewer bytes than `carry`: with 5 filled and a
      // carry of 19, all 5 are kept. The source and target may overlap, hence memmove.
      kept = std::min(carry, filled);
      std::memmove(buffer, buffer + filled - kept, kept);
    }
  }

  IntervalsResult read(const fs::path& file, std::string_view sessionID) {
    if (questionsOnly_) {
      const CancellableResult<bool> mentioned = contains(file, CodexResponseHistory::kCallMarker);
      if (mentioned.cancelled) return IntervalsResult::cancellation();
      if (!mentioned.value) return IntervalsResult::none();
      // A file that never mentions the tool was read successfully, so it gives an empty list
      // rather than none, and its lines are not parsed.
      if (!*mentioned.value) return IntervalsResult::of({});
    }
    CodexResponseHistory::RolloutState state;
    const LineReadResult result = lines_.read(file, stop_, [&](std::string_view line) {
      CodexResponseHistory::parseRolloutRecord(line, state, sessionID, questionsOnly_, from_, to_);
    });
    // A read that fails after a stop request is reported as cancelled, so an interrupted file is
    // not mistaken for an unreadable one.
    if (result == LineReadResult::cancelled ||
        (result == LineReadResult::unreadable && stop_.stop_requested())) {
      return IntervalsResult::cancellation();
    }
    // Intervals found before the failure are dropped with the state; a file gives its full list or
    // none.
    if (result == LineReadResult::unreadable) return IntervalsResult::none();
    std::vector<ResponseInterval> intervals = std::move(state.intervals);
    std::vector<ResponseInterval> questions = state.questions.intervals();
    intervals.insert(intervals.end(), std::make_move_iterator(questions.begin()),
                     std::make_move_iterator(questions.end()));
    return IntervalsResult::of(std::move(intervals));
  }

 private:
  bool questionsOnly_;
  Date from_;
  Date to_;
  // Only a reference is held, so the caller's stop token must outlive the reader.
  const std::stop_token& stop_;
  TranscriptLineReader lines_;
  std::unique_ptr<char[]> searchBuffer_;
  std::size_t searchCapacity_ = 0;
};

}  // namespace

void CodexResponseHistory::parseRolloutRecord(std::string_view line, RolloutState& state,
                                              std::string_view sessionID, bool questionsOnly,
                                              Date from, Date to) {
  if (!state.includeFile) return;
  // Output lines pass this test only while a question call is pending, which spares decoding the
  // outputs of other tools. The search looks at raw bytes and may match quoted text, so the
  // decoded types are checked again below.
  const bool marked = contains(line, kMetadataMarker) || contains(line, kCallMarker) ||
                      (!state.pendingCalls.empty() && contains(line, kOutputMarker));
  if (!marked) {
    if (questionsOnly) return;
    if (std::none_of(kFullModeWords.begin(), kFullModeWords.end(),
                     [&](std::string_view word) { return contains(line, word); })) {
      return;
    }
  }

  const std::optional<Json> record = parseJsonValue(line);
  if (!record || !record->is_object()) return;
  const std::string* type = stringMember(*record, "type");
  const Json* payload = jsonObject(jsonMember(*record, "payload"));
  if (type == nullptr || payload == nullptr) return;

  // Metadata is applied before the time check, so a session that began before `from` can still be
  // excluded. Once includeFile is false, the test at the top drops every later line, and no
  // further metadata can bring the file back.
  if (*type == "session_meta") {
    const Json* source = jsonObject(jsonMember(*payload, "source"));
    const std::string* originator = stringMember(*payload, "originator");
    state.includeFile = !(source != nullptr && source->contains("subagent")) &&
                        !(originator != nullptr && *originator == kCodexClientName);
    return;
  }

  const std::string* timestamp = stringMember(*record, "timestamp");
  if (timestamp == nullptr) return;
  const std::optional<Date> time = parseISO8601WithFractionalSeconds(*timestamp);
  // Both ends of the range are included. A record outside it changes no state, so a turn that
  // finished before `from` is not paired with a message inside the range.
  if (!time || *time < from || *time > to) return;
  const std::string* payloadTypeText = stringMember(*payload, "type");
  const std::string_view payloadType =
      payloadTypeText != nullptr ? std::string_view(*payloadTypeText) : std::string_view();
  const bool call = payloadType == "function_call" || payloadType == "function_call_output";
  // A marked line may be a message that merely quotes the tool's name; questions-only mode lets
  // just the two call records through.
  if (questionsOnly && !(*type == "response_item" && call)) return;

  if (*type == "event_msg") {
    eventMessage(state, *payload, payloadType, sessionID, *timestamp, *time);
  } else if (*type == "response_item") {
    responseItem(state, *payload, payloadType, *time);
  }
}

CancellableResult<bool> CodexResponseHistory::fileContains(const fs::path& file,
                                                           std::string_view bytes,
                                                           const std::stop_token& stop) {
  // The mode and range given here have no effect, since contains() uses only the stop token and
  // the search buffer.
  return RolloutFileReader(false, Date::distantPast(), Date::distantFuture(), stop)
      .contains(file, bytes);
}

CancellableResult<std::vector<ResponseInterval>> CodexResponseHistory::fileIntervals(
    const fs::path& file, std::string_view sessionID, bool questionsOnly, Date from, Date to,
    const std::stop_token& stop) {
  return RolloutFileReader(questionsOnly, from, to, stop).read(file, sessionID);
}

CancellableResult<std::vector<ResponseInterval>> CodexResponseHistory::rolloutIntervals(
    const fs::path& codexHome, Date from, Date to, ResponseHistoryCache* cache, bool questionsOnly,
    const std::stop_token& stop, unsigned threadCount) {
  // The rollout files with the attributes the walk read, so reading them looks each up only once.
  std::vector<fs::path> rollouts;
  std::vector<struct stat> attributes;
  bool listed = false;
  bool found = false;
  for (const char* folder : {"sessions", "archived_sessions"}) {
    auto files = ResponseHistory::describedTranscriptFiles(codexHome / folder, from, {});
    if (!files) continue;  // a folder that cannot be listed is left out
    listed = true;
    // `found` counts files of any name, while `rollouts` takes only those whose name yields a
    // session id. The difference decides below between an empty list and none.
    found = found || !files->paths.empty();
    for (std::size_t i = 0; i < files->paths.size(); ++i) {
      // The name is checked before the path is moved away. Path and attributes are added together,
      // so equal indexes keep describing the same file.
      if (CodexRolloutObserver::sessionID(files->paths[i].filename().native())) {
        rollouts.push_back(std::move(files->paths[i]));
        attributes.push_back(files->attributes[i]);
      }
    }
  }
  if (!listed) return IntervalsResult::none();
  if (!found) return IntervalsResult::of({});
  // Files were listed but none is a rollout file: nothing could be read.
  if (rollouts.empty()) return IntervalsResult::none();

  const auto makeReader = [&]() -> FileIntervalsReader {
    // Each call makes a separate reader, so line and search buffers are not shared between the
    // functions returned. The shared pointer keeps the reader alive as long as its function, from
    // one file to the next.
    auto reader = std::make_shared<RolloutFileReader>(questionsOnly, from, to, stop);
    return [reader](const fs::path& file) {
      const auto sessionID = CodexRolloutObserver::sessionID(file.filename().native());
      return reader->read(file, sessionID.value_or(""));
    };
  };
  // The two modes use different cache kinds because they give different lists for the same file;
  // under one kind, a questions-only list could be returned for a full read.
  return readFilesInParallel(rollouts, attributes, cache, UsageLimitProbeProvider::codex,
                             questionsOnly ? kQuestionsKind : kFullKind, makeReader, stop,
                             threadCount);
}

}  // namespace qm
