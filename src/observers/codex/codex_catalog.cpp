/*
 * Picks the highest-numbered state database in a folder, holds one read-only SQLite connection to
 * it and turns its thread rows into sessions. A read first settles which file is current, then
 * asks SQLite for the data version and scans the table only when that version differs from the
 * remembered one. The columns are looked up before each scan, so the query fits the schema found.
 * An exception on the way closes the connection and forgets the remembered state, which makes the
 * next read a full one.
 */
#include "observers/codex/codex_catalog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "sessions/observation_error.h"

namespace qm {
namespace {

constexpr int kBusyTimeoutMilliseconds = 500;

// A whole decimal integer with an optional sign that fits in 64 bits, as the file numbers are
// written; anything else (empty, spaces, letters, overflow) is not a number.
std::optional<std::int64_t> parseFileNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Refuses a lone sign as well as empty text.
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative value so that the lowest int64 parses too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, so nothing overflows. Division truncates toward zero: for digit 8
    // the bound is -922337203685477580, and that very prefix passes and gives the lowest int64;
    // for digit 9 the bound is -922337203685477579, so the same prefix is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The lowest value has no positive counterpart: 9223372036854775808 is refused without a minus
    // and accepted with one.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

// Finalizes the statement whatever way the scope is left.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK ||
        statement_ == nullptr) {
      // A constructor that throws never gets its destructor run, so the handle is released here;
      // finalizing null does nothing.
      sqlite3_finalize(statement_);
      throw ObservationError::unavailable();
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// NULL reads as empty text.
std::string columnText(sqlite3_stmt* statement, int column) {
  // The text is fetched before its length because fetching may convert the value to UTF-8, and the
  // length must describe the converted bytes.
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  const int length = sqlite3_column_bytes(statement, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

AgentSession catalogSession(const std::string& id, std::string_view name, const std::string& cwd,
                            double activityMilliseconds, const std::string& creatorAccount,
                            const std::string& creatorUser) {
  AgentSession session;
  // Only the session's own id carries the prefix; navigation keeps the bare thread id.
  session.id = "codex:" + id;
  session.provider = "Codex";
  session.project = lastPathComponent(cwd);
  session.title = limitedSessionTitle(name);
  session.status = SessionStatus::unknown;
  session.observed = false;
  session.navigation.directory = cwd;
  session.navigation.desktopID = id;
  session.navigation.resumeID = id;
  const double seconds = activityMilliseconds / 1000.0;
  // A NULL column reads as 0.0, so a thread without a usable time gets no activity date instead of
  // 1970.
  if (std::isfinite(seconds) && seconds > 0) {
    session.lastActivityAt = Date::fromSecondsSince1970(seconds);
  }
  session.usageAccountAttributionVerified = true;
  session.codexCreatorIdentity = CodexAccountIdentity::from(creatorAccount, creatorUser);
  return session;
}

}  // namespace

std::filesystem::path CodexCatalog::newestDatabase(const std::filesystem::path& directory,
                                                   std::string_view prefix) {
  constexpr std::string_view kSuffix = ".sqlite";
  std::vector<std::pair<std::int64_t, std::string>> candidates;
  // The listing's own error propagates unchanged.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    // With an overlapping prefix and suffix a shorter name could match both; this test keeps the
    // unsigned subtraction below from wrapping.
    if (name.size() < prefix.size() + kSuffix.size()) continue;
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) continue;
    const std::string_view number =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
    // The number is a view into the name, so it has to be parsed before the name is moved away.
    if (const auto value = parseFileNumber(number)) {
      candidates.emplace_back(*value, std::move(name));
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (candidates.empty()) throw ObservationError::unavailable();
  return directory / candidates.front().second;
}

CodexCatalog::Reader::~Reader() { close(); }

// A data version can be compared only within one connection, so it goes together with the handle.
// If it stayed, the first read on a new connection could pass for unchanged.
void CodexCatalog::Reader::close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  location_.reset();
  dataVersion_.reset();
}

sqlite3* CodexCatalog::Reader::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int result =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK || db == nullptr) {
    // SQLite usually hands back a handle even when opening fails, and that handle still has to be
    // closed.
    if (db != nullptr) sqlite3_close(db);
    throw ObservationError::unavailable();
  }
  // Codex may hold a lock while it writes; wait briefly, then fail and retry on the next tick.
  sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
  return db;
}

std::optional<CodexCatalog::Sessions> CodexCatalog::Reader::read(
    const std::filesystem::path& directory) {
  try {
    // Always absolute: SQLite builds that accept URI file names would read a relative name
    // beginning with "file:" as a URI.
    std::error_code error;
    const std::filesystem::path file =
        std::filesystem::absolute(newestDatabase(directory, "state_"), error);
    if (error) throw ObservationError::unavailable();
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) throw ObservationError::unavailable();
    Location location{file, static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
    // An open handle would go on reading a file that has since been replaced, so a change of path,
    // device or inode forces a new connection.
    if (!location_ || *location_ != location) {
      close();
      db_ = open(file);
      location_ = std::move(location);
    }
    // The version is read before the rows. A commit that lands between the two then shows up as a
    // new version next time, at worst costing a repeated scan; read afterwards, the version could
    // cover rows this scan missed.
    const std::int32_t version = readDataVersion();
    if (dataVersion_ && *dataVersion_ == version) return std::nullopt;
    Sessions sessions = readThreads();
    dataVersion_ = version;
    return sessions;
  } catch (...) {
    close();
    throw;
  }
}

// The value changes when another connection commits to the database.
std::int32_t CodexCatalog::Reader::readDataVersion() const {
  Statement statement(db_, "PRAGMA data_version");
  if (sqlite3_step(statement.get()) != SQLITE_ROW) throw ObservationError::unavailable();
  return sqlite3_column_int(statement.get(), 0);
}

// The columns come out in the fixed order that readThreads reads by index. With none of the
// optional columns the time is MAX(updated_at*1000,0); with recency_at added, an updated_at of 100
// and a recency_at of 120 give 120000.
std::string CodexCatalog::Reader::threadQuery(const std::set<std::string>& presentColumns) {
  const auto has = [&](const char* column) { return presentColumns.contains(column); };
  // An empty name counts as missing and falls back to the title.
  const std::string name = has("name") ? "COALESCE(NULLIF(name,''),title)" : "title";
  const std::string updated =
      has("updated_at_ms") ? "COALESCE(updated_at_ms,updated_at*1000)" : "updated_at*1000";
  // Recency must not become NULL, because SQLite's two-argument MAX is NULL as soon as one
  // argument is.
  const std::string recencyInner = has("recency_at") ? "COALESCE(recency_at,0)*1000" : "0";
  const std::string recency =
      has("recency_at_ms") ? "COALESCE(recency_at_ms," + recencyInner + ")" : recencyInner;
  // The NULL placeholder keeps the column positions unchanged and is later read as empty text.
  const std::string creatorAccount = has("creator_account_id") ? "creator_account_id" : "NULL";
  const std::string creatorUser = has("creator_user_id") ? "creator_user_id" : "NULL";
  return "SELECT id," + name + ",cwd,MAX(" + updated + "," + recency + ")," + creatorAccount + "," +
         creatorUser + "\nFROM threads WHERE archived=0 AND source NOT LIKE '%subagent%'";
}

CodexCatalog::Sessions CodexCatalog::Reader::readThreads() const {
  std::set<std::string> columns;
  {
    // The scope finalizes this statement before the thread query is prepared. Field 1 of each row
    // is the column name.
    Statement statement(db_, "PRAGMA table_info(threads)");
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      if (sqlite3_column_type(statement.get(), 1) == SQLITE_NULL) continue;
      columns.insert(columnText(statement.get(), 1));
    }
  }

  // A missing table or required column makes this fail to prepare.
  Statement statement(db_, threadQuery(columns));
  Sessions sessions;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    sqlite3_stmt* row = statement.get();
    const std::string id = columnText(row, 0);
    if (id.empty()) continue;
    AgentSession session =
        catalogSession(id, columnText(row, 1), columnText(row, 2), sqlite3_column_double(row, 3),
                       columnText(row, 4), columnText(row, 5));
    // The row read first wins.
    sessions.try_emplace(session.id, std::move(session));
  }
  // The loop also ends on a lock timeout or a read error. Throwing keeps a partial map from being
  // returned as the full catalog.
  if (result != SQLITE_DONE) throw ObservationError::unavailable();
  return sessions;
}

}  // namespace qm
