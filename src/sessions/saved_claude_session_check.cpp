#include "sessions/saved_claude_session_check.h"

#include <sys/stat.h>

namespace qm {

bool canResumeSavedClaudeSession(const SessionNavigation& navigation,
                                 const ClaudeLiveProcessQuery& hasNoLiveProcess) {
  if (!navigation.savedClaudeTranscript || !navigation.claudeRegistry) return false;
  if (!navigation.resumeID) return false;
  auto session = Uuid::parse(*navigation.resumeID);
  if (!session) return false;

  const std::filesystem::path& transcript = *navigation.savedClaudeTranscript;
  if (transcript.extension() != ".jsonl") return false;
  auto named = Uuid::parse(transcript.stem().native());
  if (!named || *named != *session) return false;

  // lstat: a symbolic link could lead to someone else's transcript.
  struct stat info {};
  if (::lstat(transcript.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

  // The configuration folder holds the registry; "/c/sessions/" names the same folder as
  // "/c/sessions".
  std::filesystem::path registry = *navigation.claudeRegistry;
  if (!registry.has_filename()) registry = registry.parent_path();
  return hasNoLiveProcess && hasNoLiveProcess(registry.parent_path(), *session);
}

}  // namespace qm
