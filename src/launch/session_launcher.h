#pragma once
// Opens an observed session where the user can continue it: in the agent's desktop app through
// its deep link, or in a terminal, by bringing forward the terminal emulator that still runs the
// session or else by having the user's terminal emulator run a launcher script that resumes it.
// Decides which of the two targets a session opens in, says in one sentence why a target cannot
// open it, and remembers per session the target that last worked ("sessionOpenTarget.<id>").
//
// On Linux the desktop app of a session is the application that handles its link's scheme
// ("codex", "claude"). Used on the main thread only; an open that waits for the focus program or
// the desktop lets other opens start meanwhile.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launch/open_error.h"
#include "platform/file_change_watch.h"
#include "platform/handler_list.h"
#include "platform/process_table.h"
#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "sessions/agent_session.h"
#include "sessions/session_open_choice.h"

namespace qm {

class ScriptRunner;

// The user-defaults key of a session's remembered target.
std::string rememberedOpenTargetKey(std::string_view sessionID);

// The link scheme of a session's desktop app: "codex" for a provider beginning with "Codex",
// else "claude".
std::string_view desktopLinkScheme(std::string_view provider);

class SessionLauncher {
 public:
  struct Services {
    UserDefaults& defaults;
    const Workspace& workspace;
    const ProcessTable& processes;
    Scheduler& scheduler;                  // times the focus program; this thread's
    std::filesystem::path launcherFolder;  // where launcher scripts are written
    std::filesystem::path focusProgram;    // brings a terminal emulator's window forward
  };

  // Completion of an open: absent on success.
  using Completion = std::function<void(std::optional<OpenFailure>)>;
  // The open choice of a session; see openChoiceResolver.
  using OpenChoiceResolver = std::function<SessionOpenChoice(const AgentSession&)>;

  explicit SessionLauncher(Services services);
  ~SessionLauncher();
  SessionLauncher(const SessionLauncher&) = delete;
  SessionLauncher& operator=(const SessionLauncher&) = delete;

  // quillmere-focus-window next to the running program.
  static std::filesystem::path defaultFocusProgram();

  // The remembered target when it is exactly "desktop" or "terminal", else the navigation's last
  // known target, else desktop when the session has a desktop link, else terminal.
  SessionOpenTarget preferredTarget(const AgentSession& session) const;

  // Why `target` cannot open the session, or absent when it can. Asks the desktop and the file
  // system; changes nothing.
  std::optional<std::string> unavailableReason(const AgentSession& session,
                                               SessionOpenTarget target) const;

  // Where the session opens and whether it can (`SessionOpenChoice::decide` over the preferred
  // target and both targets' reasons). Every open control shows this choice.
  SessionOpenChoice openChoice(const AgentSession& session) const;

  // Opens in the open choice's target. `done` is called once, possibly before this returns.
  void open(const AgentSession& session, Completion done);
  // Opens in `target`; on success remembers it for the session, on failure changes nothing.
  void open(const AgentSession& session, SessionOpenTarget target, Completion done);

  // The same choice with a cache of its own: each desktop app and each agent's tool is looked up
  // once for the resolver's life (one policy pass). It must not outlive the launcher.
  OpenChoiceResolver openChoiceResolver() const;

  // Asks again about each agent some choice asked about so far and returns the revision of what
  // every open choice rests on. The revision moves when a target is remembered, and when an
  // agent's desktop app or tool is found otherwise than it was last found, whoever asked. Asking
  // again costs a read of the kept answers' watches while they saw nothing (no file is read
  // then). The handlers of `onAnswersChanged` are told when the revision moved since they were
  // last told. The policy pass asks on every pass, so every open control follows a change within
  // a pass.
  std::uint64_t checkAnswers();
  // Runs `changed` each time `checkAnswers` finds that the revision moved, until the token is
  // gone. Every open control asks for its choice again then.
  ObservationToken onAnswersChanged(std::function<void()> changed) const;

  // The application that opens the session's desktop link, or absent.
  std::optional<ApplicationEntry> desktopApplicationURL(const AgentSession& session) const;

  // The agent's command-line tool: the first executable of agentExecutableCandidates for the
  // user's home folder and $PATH. Kept while the candidates are the same and no entry at any of
  // them was created, removed, renamed, rewritten or changed its mode since (see
  // FileChangeWatch).
  std::optional<std::filesystem::path> executablePath(const AgentSession& session) const;

  // The session's terminal process while it still runs the session (see terminal_focus.h).
  std::optional<TerminalProcessIdentity> liveTerminalProcess(const AgentSession& session) const;

  // Brings forward the terminal emulator hosting `identity`'s process, through the focus
  // program. Fails with an OpenError, or with the focus program's launch error.
  void focusTerminal(const TerminalProcessIdentity& identity, Completion done);

  // Saved Claude transcripts whose terminal launch is under way.
  const std::set<std::filesystem::path>& openingSavedClaudeSessions() const {
    return openingSavedClaudeSessions_;
  }

 private:
  class Lookup;
  std::optional<std::string> unavailableReason(const AgentSession& session,
                                               SessionOpenTarget target, Lookup& lookup) const;
  SessionOpenChoice openChoice(const AgentSession& session, Lookup& lookup) const;
  std::optional<std::filesystem::path> executableFor(std::string_view provider) const;
  std::optional<ApplicationEntry> desktopApplicationFor(std::string_view provider) const;
  void openDesktop(const AgentSession& session, Completion done);
  void openTerminal(const AgentSession& session, Completion done);
  void remember(const std::string& sessionID, SessionOpenTarget target);

  // The answers last found for an agent, each absent until first asked.
  struct AgentAnswers {
    std::string provider;  // the first asked about, for asking again
    std::optional<bool> desktopApp;
    std::optional<std::optional<std::filesystem::path>> tool;
  };
  // Those of `provider`'s agent (its link scheme), made on first use.
  AgentAnswers& answersOf(std::string_view provider) const;
  // Keeps `value` in `kept`, moving the revision when it differs from the answer kept before.
  template <typename Value>
  void keepAnswer(std::optional<Value>& kept, Value value) const;

  Services services_;
  std::unique_ptr<ScriptRunner> runner_;
  // The tools found, by link scheme (one per agent), with the candidates they were looked for
  // among, and the watch of every candidate looked at.
  struct KeptExecutable {
    std::vector<std::filesystem::path> candidates;
    std::optional<std::filesystem::path> found;
  };
  mutable std::map<std::string, KeptExecutable, std::less<>> executables_;
  mutable std::unique_ptr<FileChangeWatch> executablesWatch_;
  // The answers by link scheme, and the revision that moves with any of them and with every
  // target remembered.
  mutable std::map<std::string, AgentAnswers, std::less<>> answers_;
  mutable std::uint64_t answersRevision_ = 0;
  std::uint64_t toldRevision_ = 0;
  mutable HandlerList<> answersChanged_;
  std::set<std::filesystem::path> openingSavedClaudeSessions_;
};

}  // namespace qm
