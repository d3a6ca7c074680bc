#pragma once
// Whether a Claude Code command-line session that is no longer live may be resumed in a terminal
// from its saved transcript now. A second terminal attached to a session that a live process still
// runs is not safe, so the live-session registry has the last word.
//
// The registry is read by the Claude observer, which sits above this library; the caller hands in
// the question as a callable. observers/claude/saved_claude_session_check.h supplies the real one.

#include <filesystem>
#include <functional>

#include "base/uuid.h"
#include "sessions/session_navigation.h"

namespace qm {

// True when the registry of the configuration folder `configDirectory` shows no live process
// carrying `session`; false whenever that cannot be told for sure.
using ClaudeLiveProcessQuery =
    std::function<bool(const std::filesystem::path& configDirectory, const Uuid& session)>;

// True only when, in this order: the navigation has a saved transcript and a registry; its resume
// id is a UUID; the transcript is "<that UUID>.jsonl" (the UUID in any letter case); the transcript
// itself (not a symbolic link) is a regular file; and `hasNoLiveProcess` answers true for the
// registry's parent folder and the UUID. Reads the file system; keeps no state.
bool canResumeSavedClaudeSession(const SessionNavigation& navigation,
                                 const ClaudeLiveProcessQuery& hasNoLiveProcess);

}  // namespace qm
