// Codex's thread-history database: waits between turns and asynchronous questions per thread.

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/percent_encoding.h"
#include "base/text.h"
#include "history/codex_response_history.h"
#include "observers/codex/codex_catalog.h"
#include "sessions/observation_error.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMilliseconds = 500;
constexpr std::string_view kThreadKeyPrefix = "codex:thread:v2:";

// Sub-agent threads and threads started by the program's own observer client are never measured.
constexpr std::string_view kThreadCondition =
    "s.source NOT LIKE '%subagent%' AND COALESCE(s.originator,'') <> 'quillmere_observer'";

std::string revisionQuery() {
  std::string sql =
      "SELECT s.id, s.updated_at, p.next_rollout_ordinal, p.next_rollout_byte_offset\n"
      "FROM catalog.threads s LEFT JOIN thread_history_projection_state p ON p.thread_id = s.id\n";
  sql += "WHERE ";
  sql += kThreadCondition;
  sql += " AND EXISTS (SELECT 1 FROM thread_turns t WHERE t.thread_id = s.id)";
  return sql;
}

std::string turnCondition() {
  std::string sql = "COALESCE(t.started_at,t.completed_at) BETWEEN ?1 AND ?2 AND ";
  sql += kThreadCondition;
  sql += "\nAND (?3 IS NULL OR t.thread_id IN (SELECT value FROM json_each(?3)))";
  return sql;
}

std::string turnQuery() {
  return "SELECT t.thread_id, t.status, t.first_user_item_id,\n"
         "       COALESCE(u.completed_at_ms, u.created_at_ms),\n"
         "       COALESCE(json_array_length(u.item_json,'$.content'), 0),\n"
         "       COALESCE(json_extract(u.item_json,'$.content[0].text'), '') LIKE "
         "'<send_user_message_question_reply>%',\n"
         "       CASE WHEN a.item_id IS NOT NULL THEN COALESCE(a.completed_at_ms, t.completed_at * "
         "1000) END\n"
         "FROM catalog.threads s JOIN thread_turns t ON t.thread_id=s.id\n"
         "LEFT JOIN thread_items u ON u.thread_id=t.thread_id AND u.turn_id=t.turn_id AND "
         "u.item_id=t.first_user_item_id\n"
         "    AND u.item_type='userMessage'\n"
         "LEFT JOIN thread_items a ON a.thread_id=t.thread_id AND a.turn_id=t.turn_id AND "
         "a.item_id=t.final_agent_item_id\n"
         "    AND a.item_type='agentMessage' AND "
         "json_extract(a.item_json,'$.phase')='final_answer'\n"
         "    AND COALESCE(json_extract(a.item_json,'$.delivery'),'') <> 'async'\n"
         "WHERE " +
         turnCondition() + " ORDER BY t.thread_id,t.rollout_ordinal";
}

std::string itemQuery() {
  return "SELECT t.thread_id, i.item_id, i.item_type, "
         "COALESCE(i.completed_at_ms,i.created_at_ms),\n"
         "CASE WHEN i.item_type='agentMessage' THEN json_array_length(i.item_json,'$.questions') "
         "END,\n"
         "CASE WHEN i.item_type<>'agentMessage' THEN i.item_json END\n"
         "FROM catalog.threads s JOIN thread_turns t ON t.thread_id=s.id JOIN thread_items i "
         "USING(thread_id,turn_id)\n"
         "WHERE " +
         turnCondition() +
         " AND (\n"
         "(i.item_type='agentMessage' AND json_extract(i.item_json,'$.delivery')='async')\n"
         "OR ((i.item_type='userMessage'\n"
         "OR (i.item_type='steeringUserMessage' AND "
         "json_extract(i.item_json,'$.status')='accepted'))\n"
         "AND instr(i.item_json, '<send_user_message_question_reply>') > 0)\n"
         ") ORDER BY t.thread_id,i.rollout_ordinal";
}

// The connection to the history database, closed on every way out.
class Connection {
 public:
  explicit Connection(const fs::path& file) {
    // URI names are allowed so that the state database can be attached read-only by URI; the
    // history file itself is named by an absolute path, which is never read as a URI.
    const int result = sqlite3_open_v2(
        file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK || db_ == nullptr) {
      sqlite3_close(db_);
      throw ObservationError::unavailable();
    }
    // Codex may hold a lock while it writes; wait briefly, then give up.
    sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized on every way out; null when it could not be prepared.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// A statement that must be prepared, else the databases cannot be used.
sqlite3_stmt* required(const Statement& statement) {
  if (!statement) throw ObservationError::unavailable();
  return statement.get();
}

void runToCompletion(sqlite3_stmt* statement) {
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (result != SQLITE_DONE) throw ObservationError::unavailable();
}

std::optional<std::string> columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return std::nullopt;
  const int length = sqlite3_column_bytes(statement, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

bool isNull(sqlite3_stmt* statement, int column) {
  return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

// A time in milliseconds since 1970 that is finite and after 1970.
std::optional<Date> millisecondsTime(sqlite3_stmt* statement, int column) {
  const double seconds = sqlite3_column_double(statement, column) / 1000.0;
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  return Date::fromSecondsSince1970(seconds);
}

// Whole seconds since 1970: rounded down for the start of the range, cut toward zero for its end.
std::int64_t floorSeconds(Date date) {
  const std::int64_t us = date.microsecondsSince1970();
  return us / 1'000'000 - (us % 1'000'000 < 0 ? 1 : 0);
}
std::int64_t truncatedSeconds(Date date) { return date.microsecondsSince1970() / 1'000'000; }

// "file:" URI of the state database, opened read-only. Every byte of the path outside the
// unreserved set and "/" is percent-encoded, so "?", "#" or "%" in a folder name stay part of
// the path and cannot add URI parameters.
std::string readOnlyURI(const fs::path& absolute) {
  return "file://" +
         percentEncoded(absolute.native(),
                        [](unsigned char c) { return c == '/' || isUnreservedURLCharacter(c); }) +
         "?mode=ro";
}

fs::path absoluteFile(const fs::path& file) {
  std::error_code error;
  fs::path absolute = fs::absolute(file, error);
  if (error) throw ObservationError::unavailable();
  return absolute;
}

using ThreadIntervals = std::map<std::string, std::vector<ResponseInterval>>;

void bindRange(sqlite3_stmt* statement, Date from, Date to,
               const std::optional<std::string>& computeList) {
  bool bound = sqlite3_bind_int64(statement, 1, floorSeconds(from)) == SQLITE_OK &&
               sqlite3_bind_int64(statement, 2, truncatedSeconds(to)) == SQLITE_OK;
  if (bound && computeList) {
    bound = sqlite3_bind_text(statement, 3, computeList->data(),
                              static_cast<int>(computeList->size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  if (!bound) throw ObservationError::unavailable();
}

enum class Rows { done, cancelled, failed };

// Steps through the statement's rows, handing each to `onRow`; the load's stop is tested after
// every row.
template <typename OnRow>
Rows eachRow(sqlite3_stmt* statement, const std::stop_token& stop, OnRow onRow) {
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    if (stop.stop_requested()) return Rows::cancelled;
    onRow(statement);
  }
  return result == SQLITE_DONE ? Rows::done : Rows::failed;
}

// The rows of a query the intervals depend on were all read (false: cancelled); a failing step
// means the databases cannot be used.
bool completed(Rows rows) {
  if (rows == Rows::failed) throw ObservationError::unavailable();
  return rows == Rows::done;
}

std::vector<ResponseInterval> joined(ThreadIntervals& lists) {
  std::vector<ResponseInterval> all;
  for (auto& [thread, list] : lists) {
    all.insert(all.end(), std::make_move_iterator(list.begin()),
               std::make_move_iterator(list.end()));
  }
  return all;
}

// The waits between turns, per thread, in turn order. False when cancelled.
bool readTurns(sqlite3* db, Date from, Date to, const std::optional<std::string>& computeList,
               const std::stop_token& stop, ThreadIntervals& lists) {
  const Statement turns(db, turnQuery());
  bindRange(required(turns), from, to, computeList);
  std::unordered_map<std::string, Date> lastFinish;
  return completed(eachRow(turns.get(), stop, [&](sqlite3_stmt* row) {
    std::optional<std::string> thread = columnText(row, 0);
    if (!thread) return;
    if (!isNull(row, 2)) {
      const std::optional<Date> asked = millisecondsTime(row, 3);
      const auto finished = lastFinish.find(*thread);
      if (asked && sqlite3_column_int64(row, 4) > 0 && sqlite3_column_int64(row, 5) == 0 &&
          finished != lastFinish.end()) {
        lists[*thread].push_back(ResponseInterval{*columnText(row, 2), ResponseMetric::betweenTurns,
                                                  finished->second, *asked});
      }
    }
    // Only a completed turn with a final answer leaves something for the next turn.
    const std::optional<std::string> status = columnText(row, 1);
    const std::optional<Date> finishedAt = millisecondsTime(row, 6);
    if (status == "completed" && finishedAt) {
      lastFinish.insert_or_assign(std::move(*thread), *finishedAt);
    } else {
      lastFinish.erase(*thread);
    }
  }));
}

// The asynchronous questions and the answers seen to them, per thread. False when cancelled.
bool readQuestions(sqlite3* db, Date from, Date to, const std::optional<std::string>& computeList,
                   const std::stop_token& stop,
                   std::map<std::string, CodexResponseHistory::Questions>& questions) {
  const Statement items(db, itemQuery());
  bindRange(required(items), from, to, computeList);
  return completed(eachRow(items.get(), stop, [&](sqlite3_stmt* row) {
    std::optional<std::string> thread = columnText(row, 0);
    std::optional<std::string> itemID = columnText(row, 1);
    const std::optional<Date> time = millisecondsTime(row, 3);
    if (!thread || !itemID || !time) return;
    CodexResponseHistory::Questions& threadQuestions = questions[*thread];
    if (columnText(row, 2) == "agentMessage") {
      threadQuestions.present(*itemID, *time, sqlite3_column_int64(row, 4));
    } else if (const std::optional<std::string> json = columnText(row, 5)) {
      const std::optional<Json> item = parseJsonValue(*json);
      if (item && item->is_object()) threadQuestions.recordAnswersFromItem(*item, *time);
    }
  }));
}

// A thread as the revision query gives it.
struct ThreadRevision {
  std::string id;
  std::optional<std::string> revision;  // absent: no projection state, so never stored
};

// Every thread with turns and its revision; none when the query cannot be prepared or a step
// fails (caching is then left out of the call), cancelled on request.
CancellableResult<std::vector<ThreadRevision>> readRevisions(sqlite3* db,
                                                             const std::stop_token& stop) {
  using Result = CancellableResult<std::vector<ThreadRevision>>;
  const Statement revisions(db, revisionQuery());
  if (!revisions) return Result::none();
  std::vector<ThreadRevision> threads;
  const Rows read = eachRow(revisions.get(), stop, [&](sqlite3_stmt* row) {
    std::optional<std::string> id = columnText(row, 0);
    if (!id) return;
    std::optional<std::string> revision;
    if (!isNull(row, 2)) {
      revision = std::to_string(sqlite3_column_int64(row, 1)) + ":" +
                 std::to_string(sqlite3_column_int64(row, 2)) + ":" +
                 std::to_string(sqlite3_column_int64(row, 3));
    }
    threads.push_back(ThreadRevision{std::move(*id), std::move(revision)});
  });
  if (read == Rows::cancelled) return Result::cancellation();
  if (read == Rows::failed) return Result::none();
  return Result::of(std::move(threads));
}

// The start of every cache key of this pair of databases; absent when either file's identity
// cannot be read, or the history file's path is not valid UTF-8 (a key must be written to the
// cache file as it is).
std::optional<std::string> threadKeyPrefix(const fs::path& historyFile, const fs::path& stateFile) {
  const auto historyIdentity = ResponseHistoryCache::fileIdentity(historyFile);
  const auto stateIdentity = ResponseHistoryCache::fileIdentity(stateFile);
  if (!historyIdentity || !stateIdentity || !isValidUtf8(historyFile.native())) return std::nullopt;
  return std::string(kThreadKeyPrefix) + historyFile.native() + ":" + *historyIdentity + ":" +
         *stateIdentity + ":";
}

}  // namespace

CancellableResult<std::vector<ResponseInterval>> CodexResponseHistory::databaseIntervals(
    const fs::path& codexHome, Date from, Date to, ResponseHistoryCache* cache,
    const std::stop_token& stop) {
  using Result = CancellableResult<std::vector<ResponseInterval>>;
  // Absolute paths: a relative one could begin with "file:" and be read as a URI.
  const fs::path historyFile =
      absoluteFile(CodexCatalog::newestDatabase(codexHome, "thread_history_"));
  const fs::path stateFile = absoluteFile(CodexCatalog::newestDatabase(codexHome, "state_"));

  const Connection connection(historyFile);
  sqlite3* db = connection.get();
  {
    const Statement attach(db, "ATTACH DATABASE ? AS catalog");
    const std::string uri = readOnlyURI(stateFile);
    if (sqlite3_bind_text(required(attach), 1, uri.data(), static_cast<int>(uri.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      throw ObservationError::unavailable();
    }
    runToCompletion(attach.get());
    // Both databases are read in one snapshot; the transaction ends with the connection.
    const Statement begin(db, "BEGIN");
    runToCompletion(required(begin));
  }

  ThreadIntervals lists;
  std::optional<std::string> computeList;  // JSON array of the thread ids to compute
  std::vector<std::pair<std::string, std::string>> pending;  // (thread, revision) to store
  const std::optional<std::string> prefix =
      cache != nullptr ? threadKeyPrefix(historyFile, stateFile) : std::nullopt;
  if (prefix) {
    CancellableResult<std::vector<ThreadRevision>> threads = readRevisions(db, stop);
    if (threads.cancelled || stop.stop_requested()) return Result::cancellation();
    if (threads.value) {
      Json ids = Json::array();
      for (ThreadRevision& thread : *threads.value) {
        if (thread.revision) {
          if (const auto* stored = cache->cachedIntervals(*prefix + thread.id, *thread.revision)) {
            lists[thread.id] = *stored;
            continue;
          }
          pending.emplace_back(thread.id, *thread.revision);
        }
        ids.push_back(std::move(thread.id));
      }
      // Every thread came from the cache.
      if (ids.empty()) return Result::of(joined(lists));
      computeList = ids.dump();  // an id that is not valid UTF-8 throws
    }
  }

  if (!readTurns(db, from, to, computeList, stop, lists)) return Result::cancellation();
  std::map<std::string, Questions> questions;
  if (!readQuestions(db, from, to, computeList, stop, questions)) {
    return Result::cancellation();
  }
  for (const auto& [thread, threadQuestions] : questions) {
    std::vector<ResponseInterval> asked = threadQuestions.intervals();
    std::vector<ResponseInterval>& list = lists[thread];
    list.insert(list.end(), std::make_move_iterator(asked.begin()),
                std::make_move_iterator(asked.end()));
  }
  for (auto& [thread, revision] : pending) {
    const auto found = lists.find(thread);
    cache->store(*prefix + thread, std::move(revision),
                 found != lists.end() ? found->second : std::vector<ResponseInterval>{});
  }
  return Result::of(joined(lists));
}

}  // namespace qm
