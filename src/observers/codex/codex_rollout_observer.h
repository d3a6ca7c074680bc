#pragma once
// Codex rollout files: the JSON Lines transcripts Codex writes under "<Codex home>/sessions". A
// rollout file that a process of the running Codex desktop app holds open for writing is a live
// conversation; the end of each changed file tells whether its latest turn runs, waits for the
// user, finished or was interrupted. Reads only: never writes a rollout file, never signals a
// process, keeps no file open between calls.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "sessions/notification_evidence.h"
#include "sessions/session_status.h"

namespace qm {

class CodexRolloutObserver {
 public:
  // What was seen of one open rollout file; the file is decoded again only when this changes.
  struct FileState {
    pid_t writerPID = 0;       // the process found holding the file open for writing
    std::uint64_t device = 0;  // st_dev
    std::uint64_t inode = 0;   // st_ino
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;      // since 1970-01-01 UTC
    std::int64_t modifiedNanoseconds = 0;  // the nanoseconds part
    friend bool operator==(const FileState&, const FileState&) = default;
  };

  // The decoded state of the latest turn of one file. A finished turn is `idle`, never
  // `completed`; only working, needsAttention, idle and unknown occur.
  struct Snapshot {
    SessionStatus status = SessionStatus::unknown;
    std::optional<std::string> turnID;
    std::optional<std::string> turnStatus;  // "inProgress", "completed" or "interrupted"
    // "rollout-call:<call id>" of an open input request; "<item id>#<index>" of an unanswered
    // asynchronous question.
    std::set<std::string> attentionIDs;
    // A finished turn was found but not the start of that same turn within the bytes read.
    bool missingTurnStart = false;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  struct OpenRolloutFile {
    std::string sessionID;  // "codex:<lower-case uuid>"
    std::string path;       // absolute
    FileState file;
  };

  // Status and notification evidence of one live conversation.
  struct SessionReport {
    SessionStatus status = SessionStatus::unknown;
    SessionNotificationEvidence evidence;
  };
  // Session id → report. Consumers must not rely on any order.
  using Reports = std::map<std::string, SessionReport>;

  // Reads one file: path, expected device and inode → snapshot, or absent.
  using SnapshotReader =
      std::function<std::optional<Snapshot>(const std::string&, std::uint64_t, std::uint64_t)>;

  // `processes` must outlive the observer. `reader` replaces `readSnapshot` in tests.
  explicit CodexRolloutObserver(const ProcessTable& processes = ProcessTable::system(),
                                SnapshotReader reader = {});

  // One pass over the running desktop app instances (those with the Codex bundle identifier, in
  // the platform's order): finds the rollout files their processes hold open for writing, decodes
  // those that changed since the previous call and reports every conversation found. A file that
  // cannot be read is reported `unknown` for this call and read again on the next.
  Reports observe(const std::filesystem::path& codexHome,
                  const std::vector<RunningApplication>& running);

  struct CachedEntry {
    FileState file;
    Snapshot snapshot;
  };
  const std::map<std::string, CachedEntry>& cached() const { return cached_; }

  // ---- File names and processes (no observer state) ----

  // "rollout-<timestamp>-<UUID>.jsonl" or "rollout-<timestamp>-<UUID>_<UUID>.jsonl" →
  // "codex:" + the first UUID in lower case; absent for any other name.
  static std::optional<std::string> sessionID(std::string_view rolloutFileName);

  // The process's children with ids of 2 and above, at most 256, in the platform's order.
  static std::vector<pid_t> childPIDs(pid_t pid,
                                      const ProcessTable& processes = ProcessTable::system());

  // The rollout files below `sessionsPrefix` (a directory path ending in "/") that the process
  // holds open for writing, regular and owned by the current user, in descriptor order.
  static std::vector<OpenRolloutFile> openRolloutFiles(
      pid_t pid, std::string_view sessionsPrefix,
      const ProcessTable& processes = ProcessTable::system());

  // ---- Tail decoder (pure apart from opening and reading the file) ----

  static constexpr std::int64_t kFirstTailLimit = 512 * 1024;
  static constexpr std::int64_t kSecondTailLimit = 8 * 1024 * 1024;

  // Opens `path` without following a final symbolic link and decodes its tail: the last 512 KiB,
  // and the last 8 MiB when that does not show where the latest turn stands. Absent when the file
  // cannot be opened, is not a regular file of the current user, is not the expected file
  // (device, inode) or cannot be read.
  static std::optional<Snapshot> readSnapshot(const std::string& path, std::uint64_t device,
                                              std::uint64_t inode);

  // Decodes the last `limit` bytes of the open file `fd`, whose status `status` came from fstat.
  // Absent when reading fails.
  static std::optional<Snapshot> readTail(int fd, const struct stat& status, std::int64_t limit);

  // Decodes a window of a rollout file from its newest complete line backwards. `startsMidFile`
  // says the window begins inside the file, so its first, partial line is not examined.
  static Snapshot snapshot(std::string_view bytes, bool startsMidFile);

  // True when the line may carry a record the decoder acts on; long lines of record kinds that
  // never matter are recognised from their first bytes and passed over unread.
  static bool isRelevantLine(std::string_view line);
  // True when the first 192 bytes of the line show a record kind that is never acted on
  // (compaction, world state, reasoning, custom tool calls and their outputs).
  static bool isIgnorableLine(std::string_view line);

 private:
  const ProcessTable* processes_;
  SnapshotReader reader_;
  std::map<std::string, CachedEntry> cached_;
};

// The bundle identifier of the Codex desktop app, whose processes write the live rollout files.
inline constexpr std::string_view kCodexDesktopBundleIdentifier = "com.openai.codex";

}  // namespace qm
