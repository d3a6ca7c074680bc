#pragma once
// The Claude sessions the user could still go back to: those the Claude desktop app records in its
// support folder, and the command-line sessions whose transcripts lie in "<config>/projects". They
// become sessions without a live status, ready to be reopened. Transcripts are large and many, so
// every file is cached and parsed again only when its size or modification date changed; a
// transcript is never read in full (128 KiB from its start and 128 KiB from its end at most).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "sessions/agent_session.h"

namespace qm {

class ClaudeSessionCatalog {
 public:
  // What one file gave when it was last parsed.
  struct CachedFile {
    Date modifiedAt;                      // content modification date when parsed
    std::int64_t byteCount = 0;           // size when parsed
    std::optional<AgentSession> session;  // absent when the file gave no session
  };

  // How much of a transcript is read from each end.
  static constexpr std::size_t kTranscriptBlockBytes = 131072;
  // Desktop session records of this size or larger are not read.
  static constexpr std::int64_t kDesktopRecordSizeLimit = 4194304;

  // Lists the desktop records under `home` and the transcripts of every configuration folder (in
  // the caller's order) and returns every session found now, by session id. A session found in
  // several files keeps the one with the latest activity (the first on a tie). Never fails:
  // unreadable folders and files give nothing. The cache afterwards holds exactly the files seen.
  std::map<std::string, AgentSession> refresh(
      const std::filesystem::path& home,
      const std::vector<std::filesystem::path>& configDirectories);

  // The same pass, keeping the result as `sessions()`. True when the result may differ from the
  // previous pass's: a file was read anew or has gone, or the folders are others. An unchanged
  // pass costs the listings and cache look-ups only, no copy of a session.
  bool update(const std::filesystem::path& home,
              const std::vector<std::filesystem::path>& configDirectories);
  // The sessions of the last pass, by session id.
  const std::map<std::string, AgentSession>& sessions() const { return sessions_; }

  // The per-file cache, by file path.
  const std::unordered_map<std::string, CachedFile>& files() const { return files_; }

 private:
  std::unordered_map<std::string, CachedFile> files_;
  std::map<std::string, AgentSession> sessions_;
  bool updated_ = false;
  std::filesystem::path home_;
  std::vector<std::filesystem::path> configDirectories_;
};

// "Library/Application Support/Claude/claude-code-sessions" inside `home`: the desktop app's
// session records, laid out as <accountUuid>/<organizationUuid>/local_<uuid>.json.
std::filesystem::path claudeDesktopSessionsDirectory(const std::filesystem::path& home);

}  // namespace qm
