/*
 * Opens an agent session in its desktop app or in a terminal, and works out beforehand which
 * target to use and what stands against it. A choice joins the preferred target with those
 * reasons, and opening asks the same rules again before it starts anything. The terminal path
 * focuses a live terminal through the script runner, or else hands a launcher script to the
 * terminal emulator. Successful opens are remembered per session and steer later choices. Answers
 * about apps and tools are kept per link scheme; a changed answer or a remembered target raises a
 * revision, which checkAnswers passes on to observers.
 */
#include "launch/session_launcher.h"

#include <unistd.h>

#include <map>
#include <system_error>

#include "base/files.h"
#include "launch/launcher_script.h"
#include "launch/script_runner.h"
#include "launch/terminal_focus.h"
#include "observers/claude/saved_claude_session_check.h"
#include "observers/codex/codex_daemon_client.h"
#include "platform/detached_process.h"

namespace qm {

namespace {

constexpr std::string_view kRememberedTargetPrefix = "sessionOpenTarget.";

// An unknown status counts as busy, so a session is not resumed in a terminal while its task might
// still be running.
bool isBusy(SessionStatus status) {
  return status == SessionStatus::working || status == SessionStatus::needsAttention ||
         status == SessionStatus::unknown;
}

}  // namespace

// One key per session: the id "abc" gives "sessionOpenTarget.abc". preferredTarget reads what
// remember writes under it, so both must build the key here.
std::string rememberedOpenTargetKey(std::string_view sessionID) {
  return std::string(kRememberedTargetPrefix) + std::string(sessionID);
}

// Also the key of every per-agent cache below. Whatever does not start with "Codex" falls to
// "claude", so providers sharing a scheme share their kept answers.
std::string_view desktopLinkScheme(std::string_view provider) {
  return provider.starts_with("Codex") ? "codex" : "claude";
}

// The runner takes the scheduler from services_ because the parameter has been moved from by then;
// this relies on services_ being initialized before runner_.
SessionLauncher::SessionLauncher(Services services)
    : services_(std::move(services)),
      runner_(std::make_unique<ScriptRunner>(services_.scheduler)) {}

// ScriptRunner is a complete type here, which deleting it needs. Its destructor kills focus
// children still running, and their completions are never called.
SessionLauncher::~SessionLauncher() = default;

// Looks beside the running executable: for /opt/app/bin/main it gives
// /opt/app/bin/quillmere-focus-window. If the link cannot be read, /usr/bin is used instead.
std::filesystem::path SessionLauncher::defaultFocusProgram() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path("/usr/bin") : self.parent_path()) /
         "quillmere-focus-window";
}

// The target last opened with success wins, then the session's last known one, then the desktop if
// the session has a link for it. A stored text that does not parse is passed over as if nothing
// were stored.
SessionOpenTarget SessionLauncher::preferredTarget(const AgentSession& session) const {
  if (auto stored = services_.defaults.stringValue(rememberedOpenTargetKey(session.id))) {
    if (auto target = sessionOpenTargetFromString(*stored)) return *target;
  }
  if (session.navigation.lastKnownTarget) return *session.navigation.lastKnownTarget;
  return session.navigation.desktopURL(session.provider) ? SessionOpenTarget::desktop
                                                         : SessionOpenTarget::terminal;
}

// What the availability rules ask of the desktop and the file system: whether a desktop app
// handles the session's link, and the agent's tool. Both rest on the agent alone, so a
// remembering lookup asks once per link scheme (one per agent); asking again costs little while
// the desktop's files are unchanged, since the desktop's workspace and the launcher keep their
// answers until then.
class SessionLauncher::Lookup {
 public:
  Lookup(const SessionLauncher& launcher, bool remember)
      : launcher_(launcher), remember_(remember) {}

  bool desktopInstalled(const AgentSession& session) {
    return known(desktop_, session.provider, [this](std::string_view provider) {
      return launcher_.desktopApplicationFor(provider).has_value();
    });
  }
  std::optional<std::filesystem::path> executable(const AgentSession& session) {
    return known(executables_, session.provider,
                 [this](std::string_view provider) { return launcher_.executableFor(provider); });
  }

 private:
  template <typename Value>
  using Answers = std::map<std::string, Value, std::less<>>;

  // With remember_ set, the first answer for a scheme stands for the life of this Lookup, even an
  // empty one: a tool that was not found is not searched for again. Without it nothing is stored
  // and each question goes to the launcher.
  template <typename Value, typename Ask>
  Value known(Answers<Value>& cache, std::string_view provider, const Ask& ask) {
    if (!remember_) return ask(provider);
    const std::string_view key = desktopLinkScheme(provider);
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.emplace(key, ask(provider)).first;
    return found->second;
  }

  const SessionLauncher& launcher_;
  const bool remember_;
  Answers<bool> desktop_;
  Answers<std::optional<std::filesystem::path>> executables_;
};

std::optional<std::string> SessionLauncher::unavailableReason(const AgentSession& session,
                                                              SessionOpenTarget target) const {
  Lookup lookup(*this, false);
  return unavailableReason(session, target, lookup);
}

// The order of the terminal checks decides which text the user sees. An empty result means nothing
// speaks against trying; opening can still fail later, for example when a known terminal is no
// longer live.
std::optional<std::string> SessionLauncher::unavailableReason(const AgentSession& session,
                                                              SessionOpenTarget target,
                                                              Lookup& lookup) const {
  const SessionNavigation& navigation = session.navigation;
  if (target == SessionOpenTarget::desktop) {
    if (!navigation.desktopURL(session.provider)) return std::string(open_text::kNoDesktopLink);
    if (!lookup.desktopInstalled(session)) return std::string(open_text::kDesktopAppMissing);
    return std::nullopt;
  }
  // A known terminal process is tried by focusing it, which needs no tool.
  if (navigation.terminalProcess) return std::nullopt;
  // Reached only when no terminal process is known, so there is no tab to focus, and resuming
  // would attach a second terminal to the live session.
  if (session.provider.starts_with("Claude") && navigation.liveClaudeProcess) {
    return std::string(open_text::kClaudeAlreadyOpen);
  }
  // A busy session is held back only if it has neither a daemon socket nor a saved transcript.
  // Those two have checks of their own in openTerminal.
  if (isBusy(session.status) && !navigation.daemonSocket && !navigation.savedClaudeTranscript) {
    return std::string(open_text::kWaitForTask);
  }
  auto executable = lookup.executable(session);
  if (!executable || !navigation.terminalCommand(session.provider, executable->native())) {
    return std::string(open_text::kResumeUnavailable);
  }
  return std::nullopt;
}

SessionOpenChoice SessionLauncher::openChoice(const AgentSession& session) const {
  Lookup lookup(*this, false);
  return openChoice(session, lookup);
}

SessionOpenChoice SessionLauncher::openChoice(const AgentSession& session, Lookup& lookup) const {
  // Each reason is asked only where the rule reads it: the desktop's where it is preferred, the
  // terminal's where it is preferred or the desktop cannot open the session.
  const SessionOpenTarget preferred = preferredTarget(session);
  std::optional<std::string> desktopReason;
  if (preferred == SessionOpenTarget::desktop) {
    desktopReason = unavailableReason(session, SessionOpenTarget::desktop, lookup);
  }
  // When the desktop is preferred and can open the session, this stays empty because the terminal
  // was not asked, not because it is known to work. With a desktop reason present, both reasons
  // reach decide.
  std::optional<std::string> terminalReason;
  if (preferred == SessionOpenTarget::terminal || desktopReason) {
    terminalReason = unavailableReason(session, SessionOpenTarget::terminal, lookup);
  }
  return SessionOpenChoice::decide(preferred, terminalReason, desktopReason);
}

void SessionLauncher::open(const AgentSession& session, Completion done) {
  open(session, openChoice(session).target, std::move(done));
}

void SessionLauncher::open(const AgentSession& session, SessionOpenTarget target, Completion done) {
  // Checked again with fresh answers, since a caller may pass a target chosen some time ago. On
  // refusal `done` runs before this returns.
  if (auto reason = unavailableReason(session, target)) return done(OpenError{*reason});
  if (target == SessionOpenTarget::desktop) {
    openDesktop(session, std::move(done));
  } else {
    openTerminal(session, std::move(done));
  }
}

void SessionLauncher::openDesktop(const AgentSession& session, Completion done) {
  auto url = session.navigation.desktopURL(session.provider);
  if (!url) return done(OpenError{std::string(open_text::kNoDesktopLink)});
  auto application = desktopApplicationURL(session);
  if (!application) return done(OpenError{std::string(open_text::kDesktopAppMissing)});
  services_.workspace.openURL(
      *url, *application,
      [this, id = session.id, done = std::move(done)](std::optional<std::string> error) {
        if (error) return done(OpenSystemError{*error});
        // Remembered only after the desktop reported success, so a failed open leaves the earlier
        // preference in place. It is stored before `done`, which can therefore already read the
        // new one.
        remember(id, SessionOpenTarget::desktop);
        done(std::nullopt);
      });
}

void SessionLauncher::openTerminal(const AgentSession& session, Completion done) {
  const SessionNavigation& navigation = session.navigation;
  // A live terminal is focused, never started anew. If a terminal process is known but not live,
  // the next check refuses, although unavailableReason let the session through.
  if (auto live = liveTerminalProcess(session)) {
    focusTerminal(
        *live, [this, id = session.id, done = std::move(done)](std::optional<OpenFailure> failure) {
          if (!failure) remember(id, SessionOpenTarget::terminal);
          done(std::move(failure));
        });
    return;
  }
  // A session whose terminal is known is never started a second time elsewhere.
  if (navigation.terminalProcess) return done(OpenError{std::string(open_text::kTerminalMoved)});
  if (navigation.daemonSocket &&
      !CodexDaemonClient::validatedSocketPath(std::filesystem::path(*navigation.daemonSocket))) {
    return done(OpenError{std::string(open_text::kConnectionClosed)});
  }
  std::optional<std::filesystem::path> transcript;
  if (navigation.savedClaudeTranscript) {
    // The set holds transcripts whose launch has not been answered yet, so a second open of the
    // same one is refused until the first ends. Refusals up to here call `done` directly, as
    // nothing has been inserted for this launch.
    if (openingSavedClaudeSessions_.contains(*navigation.savedClaudeTranscript) ||
        !canResumeSavedClaudeSession(navigation, services_.processes)) {
      return done(OpenError{std::string(open_text::kSavedSessionUnverified)});
    }
    transcript = *navigation.savedClaudeTranscript;
    openingSavedClaudeSessions_.insert(*transcript);
  }
  // Every way out from here ends the transcript's launch.
  auto finish = [this, transcript, done = std::move(done)](std::optional<OpenFailure> failure) {
    if (transcript) openingSavedClaudeSessions_.erase(*transcript);
    done(std::move(failure));
  };

  auto executable = executablePath(session);
  auto command = executable ? navigation.terminalCommand(session.provider, executable->native())
                            : std::nullopt;
  // From here on each exit must go through `finish`; calling `done` alone would leave the
  // transcript in the set and block later opens of that session.
  if (!command) return finish(OpenError{std::string(open_text::kTerminalUnavailable)});
  auto terminal = services_.workspace.terminalEmulator();
  if (!terminal) return finish(OpenError{std::string(open_text::kTerminalUnavailable)});
  std::string error;
  auto script = writeLauncherScript(services_.launcherFolder, *command, &error);
  if (!script) return finish(OpenSystemError{error});
  services_.workspace.runInTerminal(*terminal, *script,
                                    [this, script = *script, id = session.id,
                                     finish = std::move(finish)](std::optional<std::string> error) {
                                      if (error) {
                                        std::error_code ignored;
                                        // A launcher script deletes itself when it runs, so after
                                        // a failed start it has to be removed here. An error from
                                        // the removal is dropped, as the launch failure is the one
                                        // to report.
                                        std::filesystem::remove(script, ignored);
                                        return finish(OpenSystemError{*error});
                                      }
                                      remember(id, SessionOpenTarget::terminal);
                                      finish(std::nullopt);
                                    });
}

// Copies of the returned callable share one Lookup, so a list of sessions costs one desktop and
// one tool question per scheme at most. Its answers never refresh: take a new resolver for each
// pass, and do not keep one beyond the launcher's life.
SessionLauncher::OpenChoiceResolver SessionLauncher::openChoiceResolver() const {
  auto lookup = std::make_shared<Lookup>(*this, true);
  return [this, lookup](const AgentSession& session) { return openChoice(session, *lookup); };
}

std::uint64_t SessionLauncher::checkAnswers() {
  for (auto& [scheme, answers] : answers_) {
    const std::string provider = answers.provider;
    // Only questions asked before are repeated, and their results are dropped: the call matters
    // because keepAnswer raises the revision if the answer differs. The scheme already has its
    // entry, so answersOf adds nothing to the map during this loop.
    if (answers.desktopApp) desktopApplicationFor(provider);
    if (answers.tool) executableFor(provider);
  }
  if (answersRevision_ != toldRevision_) {
    // Set before notifying, so an observer that calls checkAnswers itself is not told of the same
    // revision again. Several changes since the last check lead to one notification.
    toldRevision_ = answersRevision_;
    answersChanged_.notify();
  }
  return answersRevision_;
}

ObservationToken SessionLauncher::onAnswersChanged(std::function<void()> changed) const {
  return answersChanged_.add(std::move(changed));
}

SessionLauncher::AgentAnswers& SessionLauncher::answersOf(std::string_view provider) const {
  const std::string_view scheme = desktopLinkScheme(provider);
  auto found = answers_.find(scheme);
  if (found == answers_.end()) {
    // The provider that first asked is stored with the entry, because checkAnswers needs a full
    // provider name, not the scheme, to repeat the questions.
    found = answers_.emplace(scheme, AgentAnswers{std::string(provider), {}, {}}).first;
  }
  return found->second;
}

template <typename Value>
void SessionLauncher::keepAnswer(std::optional<Value>& kept, Value value) const {
  // A first answer is no change, since nobody could have relied on an earlier one. For the tool
  // the optional is nested: outer empty means never asked, inner empty means asked and not found.
  // So "not found" followed by a path raises the revision by one.
  if (kept && *kept != value) ++answersRevision_;
  kept = std::move(value);
}

std::optional<ApplicationEntry> SessionLauncher::desktopApplicationURL(
    const AgentSession& session) const {
  return desktopApplicationFor(session.provider);
}

std::optional<ApplicationEntry> SessionLauncher::desktopApplicationFor(
    std::string_view provider) const {
  auto application = services_.workspace.urlSchemeHandler(desktopLinkScheme(provider));
  // Only whether a handler exists is kept, so replacing one handling application with another does
  // not count as a change.
  keepAnswer(answersOf(provider).desktopApp, application.has_value());
  return application;
}

std::optional<std::filesystem::path> SessionLauncher::executablePath(
    const AgentSession& session) const {
  return executableFor(session.provider);
}

std::optional<std::filesystem::path> SessionLauncher::executableFor(
    std::string_view provider) const {
  // Built anew on every call, so a changed home directory or search path shows up as a different
  // list below and forces a new search.
  std::vector<std::filesystem::path> candidates =
      agentExecutableCandidates(provider, homeDirectory(), environmentSearchPath());
  // One watch covers the candidates of all agents and does not say whose changed, so every kept
  // result is dropped with it.
  if (executablesWatch_ && executablesWatch_->changed()) {
    executablesWatch_.reset();
    executables_.clear();
  }
  const std::string_view key = desktopLinkScheme(provider);
  auto kept = executables_.find(key);
  if (kept == executables_.end() || kept->second.candidates != candidates) {
    // Watched before they are looked at, so a change meanwhile is seen by the next question.
    if (!executablesWatch_) executablesWatch_ = std::make_unique<FileChangeWatch>();
    for (const auto& candidate : candidates) executablesWatch_->watchEntry(candidate);
    auto found = firstExecutable(candidates);
    kept = executables_
               .insert_or_assign(std::string(key), KeptExecutable{std::move(candidates), found})
               .first;
  }
  // Also done when the result came from the cache, so that answersOf has an entry for checkAnswers
  // to repeat.
  keepAnswer(answersOf(provider).tool, kept->second.found);
  return kept->second.found;
}

std::optional<TerminalProcessIdentity> SessionLauncher::liveTerminalProcess(
    const AgentSession& session) const {
  return qm::liveTerminalProcess(session.navigation, services_.processes, homeDirectory());
}

// The process is checked again right before use, as it may have ended since it was observed.
// `done` can run before this returns and must not destroy the launcher, which owns the runner
// calling it.
void SessionLauncher::focusTerminal(const TerminalProcessIdentity& identity, Completion done) {
  if (!identity.isStillValid(services_.processes)) {
    return done(OpenError{std::string(open_text::kTerminalClosed)});
  }
  auto emulator = terminalEmulatorProcess(identity.pid, services_.processes);
  if (!emulator) return done(OpenError{std::string(open_text::kOtherTerminal)});
  // The child receives the emulator's process id and then the terminal device, which the runner
  // appends as last argument. A child killed at the time limit counts as not shown and ends in
  // kFocusFailed.
  runner_->run({services_.focusProgram.string(), std::to_string(*emulator)}, identity.tty,
               [done = std::move(done)](ScriptAnswer answer) {
                 if (answer.launchError) return done(OpenSystemError{*answer.launchError});
                 if (!answer.shown) return done(OpenError{std::string(open_text::kFocusFailed)});
                 done(std::nullopt);
               });
}

void SessionLauncher::remember(const std::string& sessionID, SessionOpenTarget target) {
  services_.defaults.set(rememberedOpenTargetKey(sessionID), toString(target));
  // A new preference can change openChoice, so it counts as a changed answer. Observers hear of it
  // at the next checkAnswers, not from here.
  ++answersRevision_;
}

}  // namespace qm
