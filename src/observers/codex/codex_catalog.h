#pragma once
// Codex's state database: the `threads` table of the newest "state_<N>.sqlite" in the Codex home,
// read-only, as catalog sessions (status unknown) that name, place and date every thread Codex
// knows and tell which account created it. Live status comes from the other Codex observers.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sessions/agent_session.h"

struct sqlite3;

namespace qm {

class CodexCatalog {
 public:
  CodexCatalog() = delete;

  // The file "<prefix><N>.sqlite" with the highest number N in `directory` (numeric order:
  // state_10 before state_9; equal numbers keep the listing's order). Names whose N is empty or
  // not a whole signed 64-bit decimal are skipped. Throws ObservationError::unavailable when no
  // name is left; a failing directory listing throws its own std::filesystem::filesystem_error.
  static std::filesystem::path newestDatabase(const std::filesystem::path& directory,
                                              std::string_view prefix);

  // Session id → catalog session.
  using Sessions = std::map<std::string, AgentSession>;

  class Reader;
};

// Keeps one read-only connection open between reads and re-reads the table only when the database
// changed. Used on the monitor's queue only; the connection is opened without SQLite's mutex.
class CodexCatalog::Reader {
 public:
  // Identifies one opened database file; a file replaced under the same name has a new inode.
  struct Location {
    std::filesystem::path url;
    std::uint64_t device = 0;  // st_dev
    std::uint64_t inode = 0;   // st_ino
    friend bool operator==(const Location&, const Location&) = default;
  };

  Reader() = default;
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // `directory` is the Codex home (it directly holds the state files). Returns absent when the
  // database has not changed since the previous read on the same connection, else every thread
  // that is neither archived nor a subagent's. Throws ObservationError::unavailable for its own
  // failures and passes a failing directory listing on; after any throw the reader is closed, so
  // the next read starts from scratch and returns a full catalog.
  std::optional<Sessions> read(const std::filesystem::path& directory);

  // Closes the connection and forgets location and data version. Safe when nothing is open.
  void close();

  bool isOpen() const { return db_ != nullptr; }
  const std::optional<Location>& location() const { return location_; }
  std::optional<std::int32_t> dataVersion() const { return dataVersion_; }

  // The thread query for the columns `threads` has. Built only from fixed fragments: older
  // databases lack `name`, `updated_at_ms`, `recency_at`, `recency_at_ms` and the creator columns.
  static std::string threadQuery(const std::set<std::string>& presentColumns);

 private:
  static sqlite3* open(const std::filesystem::path& file);
  std::int32_t readDataVersion() const;
  Sessions readThreads() const;

  sqlite3* db_ = nullptr;
  std::optional<Location> location_;
  std::optional<std::int32_t> dataVersion_;
};

}  // namespace qm
