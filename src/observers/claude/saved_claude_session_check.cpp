/*
 * Answers whether a saved session can be resumed by passing the overload in sessions a callback,
 * which builds a new observer for the folder in question and asks it about the session.
 */
#include "observers/claude/saved_claude_session_check.h"

#include "base/files.h"
#include "observers/claude/claude_observer.h"

namespace qm {

bool canResumeSavedClaudeSession(const SessionNavigation& navigation,
                                 const ProcessTable& processes) {
  return canResumeSavedClaudeSession(navigation, [&processes](
                                                     const std::filesystem::path& configDirectory,
                                                     const Uuid& session) {
    return ClaudeObserver(homeDirectory(), configDirectory, processes).hasNoLiveProcess(session);
  });
}

}  // namespace qm
