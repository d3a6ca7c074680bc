#pragma once
// Claude Code's live-session registry: one small JSON file per Claude Code process in
// "<config folder>/sessions/<pid>.json". `ClaudeObserver` verifies every entry against the running
// process (pids are reused, files of ended processes remain) and turns the verified ones into
// sessions with a live status. It only reads: it never writes the registry and needs no hooks.
//
// The registry is read every few seconds, so an observer remembers what each entry gave and reads
// it again only when the file (device, inode, size, times) or its process (start, terminal)
// changed. A process's facts come from one read of its kernel record per pass.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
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
  // An entry file modified less than this long before a pass is read again at the next one: its
  // time may not move when it is written twice in quick succession.
  static constexpr double kRecentChangeSeconds = 2;

  // What identifies one state of an entry file.
  struct FileFacts {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;  // status change (ctime): a changed mode, say
    std::int64_t changedNanoseconds = 0;
    friend bool operator==(const FileFacts&, const FileFacts&) = default;
  };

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
  // accounts, catalog sessions and flags are left empty for the monitor. Entries unchanged since
  // the previous call, and older than kRecentChangeSeconds at it, are not read again.
  ProviderObservation observe(Date now);

  // True when no live process in the registry carries this session. Conservative: an entry of a
  // live process that cannot be verified, or a registry that exists but cannot be listed, answers
  // false; only a missing registry folder counts as "no process".
  bool hasNoLiveProcess(const Uuid& session) const;

  // The default configuration's observation merged with those of the usage profiles (in the
  // caller's order): the first session of each id wins, messages of the unhealthy ones are joined.
  static ProviderObservation merge(ProviderObservation defaultObservation,
                                   std::vector<ProviderObservation> profiles);

  // `resolved` holds, the observation is healthy, and every session's usage account is known and
  // verified.
  static bool attributionComplete(const ProviderObservation& observation, bool resolved);

 private:
  // What one entry gave, and the file and process it was read from.
  struct CachedEntry {
    enum class Outcome { verified, unverified, foreign };
    FileFacts file;
    pid_t pid = 0;
    ProcessRecord process;
    bool reusable = false;
    Outcome outcome = Outcome::unverified;
    std::optional<AgentSession> session;  // a verified entry of an observed kind
  };

  CachedEntry evaluate(pid_t pid, const std::string& path, const FileFacts& facts,
                       const ProcessRecord& record, Date now) const;

  std::filesystem::path registry_;
  const ProcessTable* processes_;
  std::unordered_map<std::string, CachedEntry> cache_;  // by entry file path
};

}  // namespace qm
