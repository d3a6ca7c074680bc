#pragma once
// The waits read from Codex's own local history: its thread-history database (turns, and
// asynchronous questions answered by a question-reply message) and its rollout files (the same
// read from the session records, plus the synchronous "request_user_input" tool calls answered by
// the tool's output).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "history/cancellable_result.h"
#include "history/response_history_cache.h"
#include "history/response_interval.h"

namespace qm {

struct CodexResponseHistory {
  // Asynchronous questions of one thread (or one rollout file) and the answers seen to them.
  struct Questions {
    struct Presentation {
      Date date;               // when the question item was recorded
      std::int64_t count = 0;  // how many questions it holds, at least 1
      friend bool operator==(const Presentation&, const Presentation&) = default;
    };
    // Agent message item id → its first presentation.
    std::map<std::string, Presentation, std::less<>> presented;
    // Answer key ("<item id>#<index>") → the earliest time an answer to it was seen.
    std::map<std::string, Date, std::less<>> answers;

    // Records a question item; nothing when `count` < 1 or the item was presented before.
    void present(std::string_view itemID, Date at, std::int64_t count);
    // The answers of a question-reply message text (see answeredQuestionIDs), at `at`.
    void recordAnswersIn(std::string_view text, Date at);
    // The answers in the "text" of every part of a message item's "input" and "content" arrays.
    void recordAnswersFromItem(const Json& item, Date at);
    // One `questions` interval per presented item whose every question was answered, none of
    // them before it was asked: from the item's time to the latest answer. By item id.
    std::vector<ResponseInterval> intervals() const;
  };

  // ---- The thread-history database ----

  // The intervals of every thread of the newest "thread_history_<N>.sqlite" in `codexHome`, with
  // the newest "state_<N>.sqlite" attached read-only for the threads' source and originator;
  // sub-agent threads and the program's own observer's are left out. Only turns started (else
  // completed) within [from, to] are read. With a cache, each thread's list is kept under its
  // projection state, and unchanged threads cost only one query. Threads in order of their ids.
  // Throws ObservationError::unavailable (or the folder listing's error) when the databases
  // cannot be found, opened, attached or queried; cancelled when `stop` is requested. Never none.
  static CancellableResult<std::vector<ResponseInterval>> databaseIntervals(
      const std::filesystem::path& codexHome, Date from, Date to, ResponseHistoryCache* cache,
      const std::stop_token& stop);

  // ---- Rollout files ----

  // Cache kinds of a rollout file's entry in full and in questions-only mode.
  static constexpr std::string_view kFullKind = "file-v2";
  static constexpr std::string_view kQuestionsKind = "synchronous-questions";

  // Byte patterns looked for before a line is decoded.
  static constexpr std::string_view kMetadataMarker = "\"session_meta\"";
  static constexpr std::string_view kCallMarker = "\"request_user_input\"";
  static constexpr std::string_view kOutputMarker = "\"function_call_output\"";

  // What the reading of one rollout file keeps; a fresh value for every file.
  struct RolloutState {
    bool includeFile = true;  // false for a sub-agent's file or the program's own observer's
    std::optional<Date> lastAgentFinish;  // a turn finished with a final message, not yet answered
    std::map<std::string, Date, std::less<>> pendingCalls;  // unanswered call id → when made
    Questions questions;
    std::vector<ResponseInterval> intervals;  // found so far, in line order
  };

  // The intervals of the rollout files below "sessions" and then "archived_sessions" of
  // `codexHome`, modified at or after `from`. Full mode gives waits between turns, asynchronous
  // and synchronous questions; questions-only mode only the synchronous ones, and reads only
  // files that mention the question tool. Files are read on up to `threadCount` threads (0: one
  // per core) and cached per file and mode. None when neither folder can be listed, or files were
  // listed and none could be read (or none has a rollout file name); cancelled on request.
  static CancellableResult<std::vector<ResponseInterval>> rolloutIntervals(
      const std::filesystem::path& codexHome, Date from, Date to, ResponseHistoryCache* cache,
      bool questionsOnly, const std::stop_token& stop, unsigned threadCount = 0);

  // The intervals of one rollout file whose session id is `sessionID` ("codex:<uuid>"): its
  // records' intervals in line order, then those of its asynchronous questions. None when it
  // cannot be read; cancelled on request.
  static CancellableResult<std::vector<ResponseInterval>> fileIntervals(
      const std::filesystem::path& file, std::string_view sessionID, bool questionsOnly, Date from,
      Date to, const std::stop_token& stop);

  // Applies one line of a rollout file to `state`. Never fails: a line that is not a record the
  // reader knows is passed over.
  static void parseRolloutRecord(std::string_view line, RolloutState& state,
                                 std::string_view sessionID, bool questionsOnly, Date from,
                                 Date to);

  // Whether the file holds `bytes` (not empty), read in 256 KiB chunks. None when it cannot be
  // opened, is not a regular file or a read fails; cancelled when `stop` is requested before a
  // chunk is searched.
  static CancellableResult<bool> fileContains(const std::filesystem::path& file,
                                              std::string_view bytes, const std::stop_token& stop);
  static constexpr std::size_t kSearchChunkBytes = 262144;
};

}  // namespace qm
