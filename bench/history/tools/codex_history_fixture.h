#pragma once
// Builds Codex's two databases as the response history reads them: the thread-history database
// (`thread_turns`, `thread_items`, `thread_history_projection_state`) and the state database
// (`threads`), with the tables and columns the reader relies on and rows from compact tables.
// Shared by the history tests and benchmarks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::bench {

// One row of the state database's `threads`.
struct CodexThreadRow {
  std::string id;
  std::optional<std::string> source = "cli";  // "subagent" in it marks a sub-agent's thread
  std::optional<std::string> originator;
  std::int64_t updatedAt = 0;  // seconds since 1970
};

// One row of `thread_turns`; times in seconds since 1970.
struct CodexTurnRow {
  std::string thread;
  std::string turn;
  std::optional<std::string> status = "completed";
  std::optional<std::string> firstUserItem;
  std::optional<std::string> finalAgentItem;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> completedAt;
  std::int64_t ordinal = 0;
};

// One row of `thread_items`; times in milliseconds since 1970, `json` the item as Codex keeps it.
struct CodexItemRow {
  std::string thread;
  std::string turn;
  std::string item;
  std::string type;  // "userMessage", "agentMessage", "steeringUserMessage", …
  std::string json;
  std::optional<std::int64_t> createdAtMs;
  std::optional<std::int64_t> completedAtMs;
  std::int64_t ordinal = 0;
};

// One row of `thread_history_projection_state`.
struct CodexProjectionRow {
  std::string thread;
  std::optional<std::int64_t> nextOrdinal;
  std::optional<std::int64_t> nextByteOffset = 0;
};

struct CodexHistoryFixture {
  std::vector<CodexThreadRow> threads;
  std::vector<CodexTurnRow> turns;
  std::vector<CodexItemRow> items;
  std::vector<CodexProjectionRow> projections;
  // Without it the reader's revision query cannot be prepared.
  bool projectionTable = true;

  // Writes "<folder>/thread_history_<historyNumber>.sqlite" and
  // "<folder>/state_<stateNumber>.sqlite" (both replaced when present), creating the folder. Throws
  // std::runtime_error on failure.
  void write(const std::filesystem::path& folder, int historyNumber = 1, int stateNumber = 1) const;
  // The history database alone, or the state database alone.
  void writeHistory(const std::filesystem::path& file) const;
  void writeState(const std::filesystem::path& file) const;
};

// Item JSON as Codex writes it.
std::string codexUserMessageJson(const std::string& id, const std::vector<std::string>& texts);
std::string codexAgentMessageJson(const std::string& id, const std::string& phase,
                                  const std::optional<std::string>& delivery = std::nullopt,
                                  int questions = 0);
std::string codexSteeringMessageJson(const std::string& id, const std::string& status,
                                     const std::string& text);
// The question-reply markup answering the given questions (asking item id, index) with `answer`.
std::string codexQuestionReply(const std::vector<std::pair<std::string, int>>& questions,
                               const std::string& answer = "Yes");

// A history of `threads` threads of `turnsPerThread` turns each, shaped like a heavy user's: most
// turns end with a final answer and the next begins with the user's message minutes to hours
// later; some turns are interrupted, some ask asynchronous questions answered in a later reply,
// a few threads belong to sub-agents. A share `unprojected` of the threads has no projection
// state. Deterministic for a seed.
CodexHistoryFixture codexHistoryCorpus(int threads, int turnsPerThread, double unprojected = 0,
                                       std::uint32_t seed = 1);

}  // namespace qm::bench
