#pragma once
// Claude Code's live-session registry: one small JSON file per Claude Code process in
// "<config folder>/sessions/<pid>.json". `ClaudeObserver` verifies every entry against the running
// process (pids are reused, files of ended processes remain) and turns the verified ones into
// sessions with a live status. It only reads: it never writes the registry and needs no hooks.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/date.h"
#include "base/uuid.h"
#include "platform/process_table.h"
#include "sessions/agent_session.h"

namespace qm {

class ClaudeObserver {
 public:
  // Observation messages, shown to the user.
  static constexpr const char* kReadingMessage =
      "Reading local Claude Code sessions. No hooks required.";
  static constexpr const char* kUnverifiedMessage = "Some Claude sessions could not be verified.";
  static constexpr const char* kUnavailableMessage =
      "Claude session registry is unavailable. Open Claude Code; check access if it is already "
      "running.";

  // Registry entries of this size or larger are not read.
  static constexpr std::uintmax_t kEntrySizeLimit = 1048576;

  // The configuration folder is `configDirectory` when given, else $CLAUDE_CONFIG_DIR (read now;
  // a relative or empty value is taken from the current working folder), else "<home>/.claude". The
  // registry is "sessions" inside it. `processes` answers liveness and start times.
  explicit ClaudeObserver(
      const std::filesystem::path& home,
      const std::optional<std::filesystem::path>& configDirectory = std::nullopt,
      const ProcessTable& processes = ProcessTable::system());

  // "<config folder>/sessions".
  const std::filesystem::path& registry() const { return registry_; }

  // Reads the registry now and returns the Claude observation made at `now`. Never fails:
  // problems become its message and health. Only the registry's fields are filled; the usage
  // accounts, catalog sessions and flags are left empty for the monitor.
  ProviderObservation observe(Date now) const;

  // True when no live process in the registry carries this session. Conservative: an entry of a
  // live process that cannot be verified, or a registry that exists but cannot be listed, answers
  // false; only a missing registry folder counts as "no process".
  bool hasNoLiveProcess(const Uuid& session) const;

  // The default configuration's observation merged with those of the usage profiles (in the
  // caller's order): the first session of each id wins, messages of the unhealthy ones are joined.
  static ProviderObservation merge(const ProviderObservation& defaultObservation,
                                   const std::vector<ProviderObservation>& profiles);

  // `resolved` holds, the observation is healthy, and every session's usage account is known and
  // verified.
  static bool attributionComplete(const ProviderObservation& observation, bool resolved);

 private:
  std::filesystem::path registry_;
  const ProcessTable* processes_;
};

}  // namespace qm
