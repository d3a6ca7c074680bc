/*
 * Fills SQLite files from plain row vectors, and produces such vectors at random from a seed. Each
 * of the two database writers opens a fresh file, creates its tables and inserts its rows in one
 * transaction, through chained bind calls that a run call ends. Free functions build the item
 * JSON, for the random generator as well as for callers with rows of their own. The generator
 * carries a clock, an item counter and the open questions through each thread, so the order of its
 * steps decides which times, ordinals and replies fit together.
 */
#include "codex_history_fixture.h"

#include <sqlite3.h>

#include <stdexcept>

#include "base/json.h"
#include "corpus_random.h"
#include "support/sqlite_database.h"

namespace qm::bench {

namespace fs = std::filesystem;

namespace {

// A fresh database file: an older one and its journals are removed first.
class Database : public test::SqliteDatabase {
 public:
  // The removal runs while the base constructor's argument is evaluated, so the old files are gone
  // before the base class receives the path.
  explicit Database(const fs::path& file) : SqliteDatabase(removed(file)) {}

 private:
  static const fs::path& removed(const fs::path& file) {
    // For a file that does not exist fs::remove just returns false. The side files must go too,
    // because SQLite could take a leftover journal or WAL for the new database's own and try to
    // replay it.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(file.native() + suffix);
    return file;
  }
};

// Runs an insert once per row, binding the row's values in order (absent ones as NULL).
class Insert {
 public:
  // A failed prepare leaves the statement null and the throw skips the destructor, so there is
  // nothing to finalize. The statement belongs to the connection of `database`, which has to
  // outlive this object.
  Insert(const Database& database, const std::string& sql) : db_(database.get()) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
  }
  ~Insert() { sqlite3_finalize(statement_); }
  // A copy would finalize the same statement a second time.
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  Insert& text(const std::optional<std::string>& value) {
    if (value) {
      // SQLite counts placeholders from 1, so the index, 0 before a row's first value, is raised
      // before use. SQLITE_TRANSIENT makes SQLite copy the bytes, since a plain string argument
      // arrives here as a temporary optional.
      sqlite3_bind_text(statement_, ++index_, value->data(), static_cast<int>(value->size()),
                        SQLITE_TRANSIENT);
    } else {
      // An absent value uses up its placeholder as well; otherwise the row's later values would
      // shift by one column.
      sqlite3_bind_null(statement_, ++index_);
    }
    return *this;
  }
  Insert& integer(const std::optional<std::int64_t>& value) {
    if (value) {
      sqlite3_bind_int64(statement_, ++index_, *value);
    } else {
      sqlite3_bind_null(statement_, ++index_);
    }
    return *this;
  }
  void run() {
    // An insert returns no rows, so any result but SQLITE_DONE is an error, such as a duplicate
    // primary key or a NULL in a NOT NULL column.
    if (sqlite3_step(statement_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    // Reset lets the statement step again but keeps the old values, hence the separate clearing.
    // The index returns to 0 so that the next row binds from the first placeholder.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    index_ = 0;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int index_ = 0;
};

}  // namespace

void CodexHistoryFixture::writeHistory(const fs::path& file) const {
  Database db(file);
  // One transaction spans the tables and rows: SQLite need not commit each insert separately, and
  // nothing is committed if a step throws.
  db.exec("BEGIN");
  db.exec(
      "CREATE TABLE thread_turns (thread_id TEXT NOT NULL, turn_id TEXT NOT NULL, status TEXT,"
      " first_user_item_id TEXT, final_agent_item_id TEXT, started_at INTEGER,"
      " completed_at INTEGER, rollout_ordinal INTEGER NOT NULL, PRIMARY KEY (thread_id, turn_id))");
  db.exec(
      "CREATE TABLE thread_items (thread_id TEXT NOT NULL, turn_id TEXT NOT NULL,"
      " item_id TEXT NOT NULL, item_type TEXT NOT NULL, item_json TEXT NOT NULL,"
      " created_at_ms INTEGER, completed_at_ms INTEGER, rollout_ordinal INTEGER NOT NULL,"
      " PRIMARY KEY (thread_id, turn_id, item_id))");
  if (projectionTable) {
    db.exec(
        "CREATE TABLE thread_history_projection_state (thread_id TEXT PRIMARY KEY,"
        " next_rollout_ordinal INTEGER, next_rollout_byte_offset INTEGER)");
  }
  {
    // The insert names no columns, so the chain below must bind in the column order of the CREATE
    // TABLE statement.
    Insert insert(db, "INSERT INTO thread_turns VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const CodexTurnRow& row : turns) {
      insert.text(row.thread)
          .text(row.turn)
          .text(row.status)
          .text(row.firstUserItem)
          .text(row.finalAgentItem)
          .integer(row.startedAt)
          .integer(row.completedAt)
          .integer(row.ordinal)
          .run();
    }
  }
  {
    Insert insert(db, "INSERT INTO thread_items VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const CodexItemRow& row : items) {
      insert.text(row.thread)
          .text(row.turn)
          .text(row.item)
          .text(row.type)
          .text(row.json)
          .integer(row.createdAtMs)
          .integer(row.completedAtMs)
          .integer(row.ordinal)
          .run();
    }
  }
  // Without the table this insert could not be prepared, so `projections` is ignored then.
  if (projectionTable) {
    Insert insert(db, "INSERT INTO thread_history_projection_state VALUES (?, ?, ?)");
    for (const CodexProjectionRow& row : projections) {
      insert.text(row.thread).integer(row.nextOrdinal).integer(row.nextByteOffset).run();
    }
  }
  db.exec("COMMIT");
}

void CodexHistoryFixture::writeState(const fs::path& file) const {
  Database db(file);
  db.exec("BEGIN");
  db.exec(
      "CREATE TABLE threads (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '',"
      " cwd TEXT NOT NULL DEFAULT '', source TEXT, originator TEXT, updated_at INTEGER,"
      " archived INTEGER NOT NULL DEFAULT 0)");
  // The columns title, cwd and archived are not named and take their defaults. Being declared
  // after `db`, the statement is finalized before the connection object is destroyed.
  Insert insert(db,
                "INSERT INTO threads (id, source, originator, updated_at) "
                "VALUES (?, ?, ?, ?)");
  for (const CodexThreadRow& row : threads) {
    insert.text(row.id).text(row.source).text(row.originator).integer(row.updatedAt).run();
  }
  db.exec("COMMIT");
}

void CodexHistoryFixture::write(const fs::path& folder, int historyNumber, int stateNumber) const {
  fs::create_directories(folder);
  writeHistory(folder / ("thread_history_" + std::to_string(historyNumber) + ".sqlite"));
  writeState(folder / ("state_" + std::to_string(stateNumber) + ".sqlite"));
}

std::string codexUserMessageJson(const std::string& id, const std::vector<std::string>& texts) {
  // Starting from an array makes an empty `texts` give an empty list instead of null.
  Json content = Json::array();
  for (const std::string& text : texts) content.push_back({{"type", "text"}, {"text", text}});
  return dumpJson(Json{{"type", "userMessage"}, {"id", id}, {"content", content}});
}

std::string codexAgentMessageJson(const std::string& id, const std::string& phase,
                                  const std::optional<std::string>& delivery, int questions) {
  Json item = {{"type", "agentMessage"}, {"id", id}, {"text", "Done."}, {"phase", phase}};
  if (delivery) item["delivery"] = *delivery;
  // Like "delivery", the key is left out when it has no content. A count of 2 gives "Which option,
  // 0?" and "Which option, 1?".
  if (questions > 0) {
    Json list = Json::array();
    for (int i = 0; i < questions; ++i) {
      list.push_back({{"question", "Which option, " + std::to_string(i) + "?"}});
    }
    item["questions"] = list;
  }
  return dumpJson(item);
}

std::string codexSteeringMessageJson(const std::string& id, const std::string& status,
                                     const std::string& text) {
  return dumpJson(Json{{"type", "steeringUserMessage"},
                       {"id", id},
                       {"status", status},
                       {"input", Json::array({{{"type", "text"}, {"text", text}}})}});
}

std::string codexQuestionReply(const std::vector<std::pair<std::string, int>>& questions,
                               const std::string& answer) {
  Json replies = Json::array();
  for (const auto& [item, index] : questions) {
    // The id is itself a JSON array kept as text, so it is dumped here and then once more as a
    // string within the list, which escapes its quotes. For item-a and index 0 the inner array
    // holds request_user_input_async, item-a and 0.
    replies.push_back(
        {{"questionItemId", dumpJson(Json::array({"request_user_input_async", item, index}))},
         {"answer", answer}});
  }
  return "<send_user_message_question_reply>" + dumpJson(replies) +
         "</send_user_message_question_reply>";
}

CodexHistoryFixture codexHistoryCorpus(int threadCount, int turnsPerThread, double unprojected,
                                       std::uint32_t seed) {
  // One generator serves every draw, so adding, removing or moving a draw changes what is
  // generated after it.
  CorpusRandom random(seed);
  CodexHistoryFixture fixture;
  fixture.threads.reserve(static_cast<std::size_t>(threadCount));
  fixture.turns.reserve(static_cast<std::size_t>(threadCount * turnsPerThread));
  fixture.items.reserve(static_cast<std::size_t>(threadCount * turnsPerThread * 2));
  for (int t = 0; t < threadCount; ++t) {
    const std::string thread = random.uuid();
    // Threads of the last two years.
    double time = 1672531200 + random.seconds(0, 2 * 365 * 86400.0);
    // Numbers the items through the whole thread, while a turn's ordinal is its index. Three turns
    // that all finish and ask nothing use 0 to 5, so the projection row gets 6 as next ordinal and
    // 24576 as byte offset.
    std::int64_t ordinal = 0;
    // Questions asked in the previous turn, answered by this turn's first message.
    std::vector<std::pair<std::string, int>> asked;
    for (int n = 0; n < turnsPerThread; ++n) {
      const std::string turn = "turn-" + std::to_string(n);
      const std::string user = "item-" + random.token(12);
      const auto started = static_cast<std::int64_t>(time);
      // The reply must be built before the list is cleared, and the list cleared before this turn
      // adds questions of its own. Those of a thread's last turn stay unanswered.
      const std::string text = asked.empty() ? random.text(40, 400) : codexQuestionReply(asked);
      asked.clear();
      // Turns take seconds and items milliseconds from the same clock: 1000.5 becomes 1000 and
      // 1000500.
      fixture.items.push_back({thread, turn, user, "userMessage",
                               codexUserMessageJson(user, {text}),
                               static_cast<std::int64_t>(time * 1000),
                               static_cast<std::int64_t>(time * 1000), ordinal++});
      time += random.seconds(20, 1200);  // the agent works
      std::optional<std::string> final;
      std::string status = "completed";
      if (random.chance(0.05)) {
        // Asynchronous questions, answered in the next turn's first message.
        const std::string question = "item-" + random.token(12);
        const int count = random.integer(1, 3);
        fixture.items.push_back({thread, turn, question, "agentMessage",
                                 codexAgentMessageJson(question, "commentary", "async", count),
                                 static_cast<std::int64_t>(time * 1000),
                                 static_cast<std::int64_t>(time * 1000), ordinal++});
        // The reply names a question by its item and its position there, so both are kept.
        for (int i = 0; i < count; ++i) asked.emplace_back(question, i);
      }
      if (random.chance(0.1)) {
        // The final item stays null, but the turn still gets a completion time below.
        status = "interrupted";
      } else {
        final = "item-" + random.token(12);
        fixture.items.push_back({thread, turn, *final, "agentMessage",
                                 codexAgentMessageJson(*final, "final_answer"),
                                 static_cast<std::int64_t>(time * 1000),
                                 static_cast<std::int64_t>(time * 1000), ordinal++});
      }
      fixture.turns.push_back({thread, turn, status, user, final, started,
                               static_cast<std::int64_t>(time), static_cast<std::int64_t>(n)});
      // The user's pause before the next message: mostly minutes, sometimes hours.
      time += random.chance(0.1) ? random.seconds(3600, 20000) : random.seconds(5, 1800);
    }
    // The clock already includes the pause after the last turn, so the thread's update time is
    // later than its last completion.
    CodexThreadRow row{thread, "cli", "codex_cli_rs", static_cast<std::int64_t>(time)};
    if (random.chance(0.02)) row.source = R"({"subagent":{"thread_spawn":{}}})";
    fixture.threads.push_back(std::move(row));
    // A thread whose projection has not begun has no row.
    if (!random.chance(unprojected))
      fixture.projections.push_back({thread, ordinal, ordinal * 4096});
  }
  return fixture;
}

}  // namespace qm::bench
