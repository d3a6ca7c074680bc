#pragma once
// The saved-session check of sessions/saved_claude_session_check.h with the real question behind
// it: a Claude registry observer for the current user's home folder, with the registry's parent
// folder as its configuration folder.

#include "platform/process_table.h"
#include "sessions/saved_claude_session_check.h"
#include "sessions/session_navigation.h"

namespace qm {

bool canResumeSavedClaudeSession(const SessionNavigation& navigation,
                                 const ProcessTable& processes = ProcessTable::system());

}  // namespace qm
