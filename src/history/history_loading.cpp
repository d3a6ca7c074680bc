// Loading one agent tool's intervals from all its configuration roots.

#include <algorithm>
#include <exception>
#include <system_error>

#include "history/claude_response_history.h"
#include "history/codex_response_history.h"
#include "history/response_history.h"
#include "observers/agent_root.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

using Result = CancellableResult<std::vector<ResponseInterval>>;

// The tool's roots in order, each location once.
std::vector<fs::path> roots(UsageLimitProbeProvider provider,
                            std::span<const UsageProfile> profiles, const fs::path& home) {
  // The default root goes first and so comes first in the joined history; it is a candidate even
  // when no profile matches the provider.
  std::vector<fs::path> candidates = {defaultAgentRoot(provider, home)};
  for (const UsageProfile& profile : profiles) {
    if (profile.provider == provider) candidates.push_back(profile.directory);
  }
  std::vector<fs::path> found;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    // Resolving symbolic links lets two spellings of one directory compare equal: if /a/link
    // points to /a/real, both become /a/real and are read once. Parts of the path that do not
    // exist are accepted.
    fs::path resolved = fs::weakly_canonical(candidate, error);
    // A successful call clears `error`, so the raw candidate below is used only when this fails
    // too.
    if (error) resolved = fs::absolute(candidate, error).lexically_normal();
    if (error) resolved = candidate;
    if (std::find(found.begin(), found.end(), resolved) == found.end()) {
      found.push_back(std::move(resolved));
    }
  }
  return found;
}

// Joins a root's database intervals with those of a second pass over its rollout files, or uses
// the rollout files alone when the database throws. An exception from a rollout pass is not caught
// here.
Result codexRoot(const fs::path& root, ResponseHistoryCache* cache, const std::stop_token& stop) {
  const Date from = Date::distantPast();
  const Date to = Date::distantFuture();
  Result database;
  try {
    database = CodexResponseHistory::databaseIntervals(root, from, to, cache, stop);
  } catch (const std::exception&) {
    // Whatever kept the database from being read, the rollout files hold the same history.
    if (stop.stop_requested()) return Result::cancellation();
    return CodexResponseHistory::rolloutIntervals(root, from, to, cache, false, stop);
  }
  if (database.cancelled) return database;
  Result questions = CodexResponseHistory::rolloutIntervals(root, from, to, cache, true, stop);
  if (questions.cancelled) return questions;
  // A database result without a value counts as empty, so from here on the root yields a list,
  // possibly an empty one, and never none.
  std::vector<ResponseInterval> joined =
      std::move(database.value).value_or(std::vector<ResponseInterval>{});
  if (questions.value) {
    joined.insert(joined.end(), std::make_move_iterator(questions.value->begin()),
                  std::make_move_iterator(questions.value->end()));
  }
  return Result::of(std::move(joined));
}

}  // namespace

// Reads the roots one after another and appends their intervals in root order, without sorting
// them.
Result ResponseHistory::intervals(UsageLimitProbeProvider provider,
                                  std::span<const UsageProfile> profiles,
                                  ResponseHistoryCache* cache, const std::stop_token& stop,
                                  const fs::path& home) {
  std::optional<std::vector<ResponseInterval>> all;
  for (const fs::path& root : roots(provider, profiles, home)) {
    if (stop.stop_requested()) return Result::cancellation();
    Result contribution = provider == UsageLimitProbeProvider::claude
                              ? ClaudeResponseHistory::intervals(root, Date::distantPast(),
                                                                 Date::distantFuture(), cache, stop)
                              : codexRoot(root, cache, stop);
    // Cancellation drops what earlier roots gave, so a partial history is never returned as a
    // complete one.
    if (contribution.cancelled) return contribution;
    if (!contribution.value) continue;
    // Created at the first root with a value, which keeps an empty history distinct from none,
    // where no root gave a value.
    if (!all) all.emplace();
    all->insert(all->end(), std::make_move_iterator(contribution.value->begin()),
                std::make_move_iterator(contribution.value->end()));
  }
  return all ? Result::of(std::move(*all)) : Result::none();
}

}  // namespace qm
