/*
 * Drives the launcher from choosing a target to the recorded result, with a fake workspace, a fake
 * process table and in-memory defaults around it. A session opens as a desktop link, as a script
 * handed to a terminal emulator, or by focusing the terminal it already runs in, and a successful
 * open is remembered under the session's id. Tools, transcripts, registries and the focus program
 * are real files below a temporary home, so tests change the outcome by adding or removing them.
 * The later tests cover cached answers and the revision that tells when they changed.
 */
#include "launch/session_launcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/files.h"
#include "launch/launch_fixtures.h"
#include "launch/launcher_script.h"
#include "platform/manual_scheduler.h"
#include "platform/workspace.h"
#include "support/fake_process_table.h"
#include "support/file_open_counter.h"
#include "support/fake_workspace.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using launch_test::writeFile;
using test::FakeProcessTable;
using test::FakeWorkspace;
using test::ScopedEnvironment;

constexpr const char* kResumeID = "5f0c9b1e-2d4a-4c3b-9e8f-0a1b2c3d4e5f";
constexpr const char* kThreadID = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
// The command is not run in these tests: the fake workspace records the file it was asked to open,
// which is why a script can still be read afterwards.
const TerminalEmulator kTerminal{"/usr/bin/xterm", {"-e"}};

// Starts without tools, desktop applications or a focus program. Tests add what they need, so a
// missing piece is the default case.
class SessionLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The launcher also looks in system folders, which replacing HOME and PATH does not hide. A
    // tool found there would break the tests that count on having none, so they are skipped.
    if (firstExecutable({"/usr/local/bin/codex", "/usr/bin/codex", "/usr/local/bin/claude",
                         "/usr/bin/claude"})) {
      GTEST_SKIP() << "an agent tool is installed system-wide";
    }
    test::qtApplication();
    workspace.setTerminal(kTerminal);
  }

  // The agent's tool in the home folder's .local/bin.
  void installTool(const std::string& name) {
    writeFile(directory / ".local/bin" / name, "#!/bin/sh\n", 0700);
  }
  // The application that handles the scheme's links.
  void installDesktopApp(const std::string& scheme) {
    // The same id has to be given in both calls: the first makes the application known, the second
    // makes it the scheme's handler.
    workspace.add({"app." + scheme, "", scheme + " desktop", "", scheme + " %u"});
    workspace.setHandler(scheme, "app." + scheme);
  }

  // An idle session in /work/project that the tool can resume by `resumeID`.
  static AgentSession makeSession(std::string provider, std::string id, std::string resumeID) {
    AgentSession session;
    session.id = std::move(id);
    session.provider = std::move(provider);
    // Idle with an absolute directory is the state in which the terminal can resume the session
    // once its tool is installed; tests spoil one of these to get a refusal.
    session.status = SessionStatus::idle;
    session.navigation.directory = "/work/project";
    session.navigation.resumeID = std::move(resumeID);
    return session;
  }
  static AgentSession codexSession() {
    AgentSession codex = makeSession("Codex", "codex:" + std::string(kThreadID), kThreadID);
    // This id gives the session a desktop link, so with nothing remembered it prefers the desktop.
    // The Claude session below has none and prefers the terminal.
    codex.navigation.desktopID = kThreadID;
    return codex;
  }
  static AgentSession claudeSession() {
    return makeSession("Claude", "claude:" + std::string(kResumeID), kResumeID);
  }

  // A saved transcript that may be resumed: "<uuid>.jsonl" and a registry without a live entry.
  AgentSession savedClaudeSession() {
    AgentSession session = claudeSession();
    // An unknown status alone would be refused with the request to wait. The registry and the
    // transcript set below are what let the terminal open it all the same.
    session.status = SessionStatus::unknown;
    const fs::path config = directory / ".claude";
    writeFile(config / "projects" / "-work-project" / (std::string(kResumeID) + ".jsonl"), "{}\n");
    session.navigation.claudeRegistry = config / "sessions";
    session.navigation.savedClaudeTranscript =
        config / "projects" / "-work-project" / (std::string(kResumeID) + ".jsonl");
    return session;
  }

  // A Claude command-line session running as pid 500 on /dev/pts/3 below `ancestors`.
  AgentSession liveClaudeSession(const std::vector<std::pair<pid_t, std::string>>& ancestors) {
    // Builds the chain from the session upwards. With ancestors {400, bash} and {300, xterm} it
    // adds 500 node below 400 with the terminal, then 400 bash below 300, and after the loop 300
    // xterm below pid 1.
    pid_t child = 500;
    std::string executable = "node";
    for (const auto& [pid, name] : ancestors) {
      processes.add(child, pid, executable,
                    child == 500 ? std::optional<std::string>("/dev/pts/3") : std::nullopt);
      child = pid;
      executable = name;
    }
    processes.add(child, 1, executable);
    AgentSession session = claudeSession();
    session.status = SessionStatus::working;
    session.navigation.liveClaudeProcess = true;
    // Has to come after the processes are added, since the identity is read from the table and its
    // value is taken unchecked.
    session.navigation.terminalProcess = launch_test::identityOf(500, processes);
    session.navigation.claudeRegistry = directory / ".claude" / "sessions";
    // This entry ties pid 500 to the session's id. Without it the terminal no longer counts as
    // hosting the session, and opening gives kTerminalMoved.
    writeFile(directory / ".claude" / "sessions" / "500.json",
              std::string(R"({"sessionId":")") + kResumeID + R"(","entrypoint":"cli"})");
    return session;
  }

  // A focus program that answers with `body`'s output.
  void setFocusProgram(const std::string& body) {
    writeFile(focusProgram, "#!/bin/sh\n" + body + "\n", 0700);
  }

  // Opens the session and waits for the answer. Without a target the launcher makes the choice
  // itself and may move from the desktop to the terminal; with one, that target is used.
  std::optional<OpenFailure> open(const AgentSession& session,
                                  std::optional<SessionOpenTarget> target = std::nullopt) {
    // The outer optional says whether an answer came, the inner one whether it was a failure. An
    // engaged outer value holding nullopt is therefore a success.
    std::optional<std::optional<OpenFailure>> result;
    auto done = [&](std::optional<OpenFailure> failure) { result = std::move(failure); };
    if (target) {
      launcher.open(session, *target, done);
    } else {
      launcher.open(session, done);
    }
    // Focusing runs a real child process, whose answer needs the event loop; an open that has
    // already answered ends the wait at once.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return result.has_value(); }));
    return result.value_or(OpenFailure{OpenError{"no answer"}});
  }

  std::optional<std::string> remembered(const AgentSession& session) const {
    return defaults.stringValue(rememberedOpenTargetKey(session.id));
  }
  std::size_t launcherFiles() const {
    // The folder is made when the first script is written, so its absence counts as no files.
    if (!fs::exists(launchers)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(launchers), fs::directory_iterator()));
  }

  // The order of the members matters: the environment and the paths below use this directory, and
  // the launcher comes last because it works on the objects before it. Destruction runs the other
  // way, so the launcher goes first.
  test::TemporaryDirectory directory;
  ScopedEnvironment home{"HOME", directory.path().string()};
  // With no usable folder in PATH, a tool is found in the home folder's .local/bin or not at all,
  // unless a test sets another path.
  ScopedEnvironment path{"PATH", "/nonexistent"};
  ScopedEnvironment claudeConfig{"CLAUDE_CONFIG_DIR", std::nullopt};
  fs::path launchers = directory / "data" / "Quillmere" / "SessionLaunchers";
  // Nothing exists here until setFocusProgram writes it; removing it again gives the case of a
  // program that cannot start.
  fs::path focusProgram = directory / "focus";
  FakeWorkspace workspace;
  InMemoryUserDefaults defaults;
  FakeProcessTable processes;
  ManualScheduler scheduler;
  SessionLauncher launcher{{defaults, workspace, processes, scheduler, launchers, focusProgram}};
};

// Wraps one of the launcher's own texts. Messages passed on from the system are OpenSystemError,
// another alternative of the same variant, so the two differ even with equal text.
OpenFailure openError(std::string_view text) { return OpenError{std::string(text)}; }

TEST_F(SessionLauncherTest, PreferredTarget) {
  struct Case {
    const char* name;
    std::optional<DefaultsValue> stored;
    std::optional<SessionOpenTarget> lastKnown;
    bool desktopLink;
    SessionOpenTarget preferred;
  };
  using enum SessionOpenTarget;
  // The rows follow the order of precedence: a stored "desktop" or "terminal" in exactly that
  // spelling, then the last known target, then the desktop if there is a link, else the terminal.
  // In the third row "Desktop" is ignored, so the last known terminal wins although a link exists.
  const Case cases[] = {
      {"stored desktop", "desktop", terminal, false, desktop},
      {"stored terminal", "terminal", desktop, true, terminal},
      {"other spelling", "Desktop", terminal, true, terminal},
      {"unknown text", "tab", std::nullopt, true, desktop},
      {"not a text", DefaultsValue(1), std::nullopt, false, terminal},
      {"last known", std::nullopt, desktop, false, desktop},
      {"desktop link", std::nullopt, std::nullopt, true, desktop},
      {"no link", std::nullopt, std::nullopt, false, terminal},
  };
  for (const Case& c : cases) {
    AgentSession session = codexSession();
    if (!c.desktopLink) session.navigation.desktopID.reset();
    session.navigation.lastKnownTarget = c.lastKnown;
    // The rows share one session id, so a value stored by the row before would decide this one
    // too.
    defaults.remove(rememberedOpenTargetKey(session.id));
    if (c.stored) defaults.set(rememberedOpenTargetKey(session.id), *c.stored);
    EXPECT_EQ(launcher.preferredTarget(session), c.preferred) << c.name;
  }
  // A remembered target is found again only while the key keeps this form.
  EXPECT_EQ(rememberedOpenTargetKey("codex:1"), "sessionOpenTarget.codex:1");
}

// One row of the table: the change is applied to an idle Codex session with a link, and an empty
// reason means that the target can open it.
struct AvailabilityCase {
  const char* name;
  SessionOpenTarget target;
  std::function<void(AgentSession&)> change;
  bool tool = true;        // the agent's command-line tool is installed
  bool desktopApp = true;  // its desktop app is installed
  std::optional<std::string_view> reason;
};

class AvailabilityTest : public SessionLauncherTest,
                         public ::testing::WithParamInterface<AvailabilityCase> {};

TEST_P(AvailabilityTest, SaysWhyATargetCannotOpenTheSession) {
  const AvailabilityCase& c = GetParam();
  // Both agents are installed together, so a row may switch the provider without further setup.
  if (c.tool) {
    installTool("codex");
    installTool("claude");
  }
  if (c.desktopApp) {
    installDesktopApp("codex");
    installDesktopApp("claude");
  }
  AgentSession session = codexSession();
  c.change(session);
  EXPECT_EQ(launcher.unavailableReason(session, c.target), c.reason);
}

using enum SessionOpenTarget;
namespace text = open_text;

// Rows for the desktop come first, then those for the terminal. Most change one thing in a session
// that could open, so the reason given can be traced to that change. "local_1" is refused for
// Codex, whose link needs another form of id, while the Claude row accepts an id that begins the
// same way.
const AvailabilityCase kAvailabilityCases[] = {
    {"desktop without a link", desktop, [](auto& s) { s.navigation.desktopID.reset(); }, true, true,
     text::kNoDesktopLink},
    {"desktop with a link of another form", desktop,
     [](auto& s) { s.navigation.desktopID = "local_1"; }, true, true, text::kNoDesktopLink},
    {"desktop app missing", desktop, [](auto&) {}, true, false, text::kDesktopAppMissing},
    {"desktop", desktop, [](auto&) {}, false, true, std::nullopt},
    {"Claude desktop", desktop,
     [](auto& s) {
       s.provider = "Claude";
       s.navigation.desktopID = "local_ab-12";
     },
     false, true, std::nullopt},
    {"known terminal process, no tool", terminal,
     [](auto& s) {
       // Focusing a known terminal needs no tool and does not wait for the task. The process table
       // is empty here, so availability does not depend on the process still being there; that is
       // checked when the session is opened.
       s.provider = "Claude";
       s.status = SessionStatus::working;
       s.navigation.liveClaudeProcess = true;
       s.navigation.terminalProcess = TerminalProcessIdentity{500, 1, 2, "/dev/pts/3"};
     },
     false, true, std::nullopt},
    {"live Claude process", terminal,
     [](auto& s) {
       // Here the process is live but no terminal is known, so there is nothing to focus, and an
       // installed tool does not make up for it. The next row shows that the flag has no such
       // effect for Codex.
       s.provider = "Claude Code";
       s.navigation.liveClaudeProcess = true;
     },
     true, true, text::kClaudeAlreadyOpen},
    {"live process flag of Codex", terminal, [](auto& s) { s.navigation.liveClaudeProcess = true; },
     true, true, std::nullopt},
    {"working", terminal, [](auto& s) { s.status = SessionStatus::working; }, true, true,
     text::kWaitForTask},
    {"needs attention", terminal, [](auto& s) { s.status = SessionStatus::needsAttention; }, true,
     true, text::kWaitForTask},
    {"unknown", terminal, [](auto& s) { s.status = SessionStatus::unknown; }, true, true,
     text::kWaitForTask},
    {"working with a daemon", terminal,
     [](auto& s) {
       // A daemon's socket lifts the wait for a working session, because the terminal can join it
       // through the socket. Whether the socket can be used is decided on opening.
       s.status = SessionStatus::working;
       s.navigation.daemonSocket = "/tmp/codex-daemon-0/a.sock";
     },
     true, true, std::nullopt},
    {"working with a saved transcript", terminal,
     [](auto& s) {
       // A registry together with a saved transcript also lifts the wait. Neither path has to
       // exist for this answer; opening the session checks them.
       s.provider = "Claude";
       s.status = SessionStatus::working;
       s.navigation.claudeRegistry = "/home/u/.claude/sessions";
       s.navigation.savedClaudeTranscript = "/home/u/.claude/projects/p/x.jsonl";
     },
     true, true, std::nullopt},
    {"completed", terminal, [](auto& s) { s.status = SessionStatus::completed; }, true, true,
     std::nullopt},
    {"no tool", terminal, [](auto&) {}, false, true, text::kResumeUnavailable},
    {"no resume id", terminal, [](auto& s) { s.navigation.resumeID = "thread-1"; }, true, true,
     text::kResumeUnavailable},
    {"relative directory", terminal, [](auto& s) { s.navigation.directory = "project"; }, true,
     true, text::kResumeUnavailable},
    {"idle", terminal, [](auto&) {}, true, false, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Rows, AvailabilityTest, ::testing::ValuesIn(kAvailabilityCases));

TEST_F(SessionLauncherTest, OpensTheDesktopLinkWithItsApplication) {
  installDesktopApp("codex");
  AgentSession session = codexSession();
  // No target is named, so the link decides for the desktop, and the success is then stored as the
  // session's choice.
  EXPECT_EQ(open(session), std::nullopt);
  ASSERT_EQ(workspace.openedURLs().size(), 1u);
  EXPECT_EQ(workspace.openedURLs()[0].url, "codex://threads/" + std::string(kThreadID));
  EXPECT_EQ(workspace.openedURLs()[0].application, "app.codex");
  EXPECT_EQ(remembered(session), "desktop");
}

TEST_F(SessionLauncherTest, ADesktopFailurePassesThroughAndIsNotRemembered) {
  installDesktopApp("codex");
  workspace.setOpenFailure("The application could not be started.");
  AgentSession session = codexSession();
  // The workspace's own message comes back unchanged, and the launcher does not try the terminal
  // after a desktop open that failed.
  EXPECT_EQ(open(session), OpenFailure{OpenSystemError{"The application could not be started."}});
  EXPECT_EQ(remembered(session), std::nullopt);
}

TEST_F(SessionLauncherTest, AnUnavailableDesktopGivesWayToTheTerminal) {
  installTool("codex");
  AgentSession session = codexSession();
  // The preference does not look at what is installed, so it still says desktop although no
  // application handles the link. It is the open that moves on to the terminal.
  ASSERT_EQ(launcher.preferredTarget(session), desktop);
  EXPECT_EQ(open(session), std::nullopt);
  EXPECT_TRUE(workspace.openedURLs().empty());
  ASSERT_EQ(workspace.terminalRuns().size(), 1u);
  EXPECT_EQ(workspace.terminalRuns()[0].terminal, kTerminal);
  EXPECT_EQ(remembered(session), "terminal");
  // From now on the session prefers the terminal.
  installDesktopApp("codex");
  EXPECT_EQ(launcher.preferredTarget(session), terminal);
}

TEST_F(SessionLauncherTest, WhenNeitherCanOpenTheDesktopsReasonIsGiven) {
  AgentSession session = codexSession();
  EXPECT_EQ(open(session), openError(text::kDesktopAppMissing));
  // Without a link the terminal is the preferred target, so this time its reason is the one
  // reported.
  session.navigation.desktopID.reset();
  EXPECT_EQ(open(session), openError(text::kResumeUnavailable));
  EXPECT_TRUE(workspace.terminalRuns().empty());
  EXPECT_EQ(remembered(session), std::nullopt);
}

TEST_F(SessionLauncherTest, TheLauncherScriptResumesTheSession) {
  installTool("codex");
  AgentSession session = codexSession();
  EXPECT_EQ(open(session, terminal), std::nullopt);
  ASSERT_EQ(workspace.terminalRuns().size(), 1u);
  const fs::path script = workspace.terminalRuns()[0].file;
  EXPECT_EQ(script.parent_path(), launchers);
  const std::string executable = (directory / ".local/bin/codex").string();
  // The script is compared as a whole, so the quoting, the change of folder before the exec and
  // the order of the arguments are all fixed by this check.
  EXPECT_EQ(readFileCapped(script, 4096).contents,
            launcherScriptText(
                "cd -- '/work/project' && exec '" + executable + "' 'resume' '" + kThreadID + "'",
                launcherScriptShell()));
}

TEST_F(SessionLauncherTest, AFailedTerminalOpenRemovesItsScriptAndRemembersNothing) {
  installTool("codex");
  workspace.setTerminalFailure("Could not start “/usr/bin/xterm”: No such file or directory");
  AgentSession session = codexSession();
  EXPECT_EQ(
      open(session, terminal),
      OpenFailure{OpenSystemError{"Could not start “/usr/bin/xterm”: No such file or directory"}});
  // The run was recorded, so the script had been written before the terminal failed. A script
  // removes itself when it runs; this one never did, so the launcher has to delete it.
  ASSERT_EQ(workspace.terminalRuns().size(), 1u);
  EXPECT_FALSE(fs::exists(workspace.terminalRuns()[0].file));
  EXPECT_EQ(launcherFiles(), 0u);
  EXPECT_EQ(remembered(session), std::nullopt);
}

TEST_F(SessionLauncherTest, WithoutATerminalEmulatorNothingIsWritten) {
  installTool("codex");
  workspace.setTerminal(std::nullopt);
  // The emulator is looked for before the script is written, which is why no file needs to be
  // cleaned up here.
  EXPECT_EQ(open(codexSession(), terminal), openError(text::kTerminalUnavailable));
  EXPECT_EQ(launcherFiles(), 0u);
}

TEST_F(SessionLauncherTest, AnUnusableLauncherFolderFailsTheOpen) {
  installTool("codex");
  fs::create_directories(launchers.parent_path());
  // A linked launcher folder is refused by the script writer. Its message arrives as a system
  // error, and the terminal is not asked to run anything.
  fs::create_directory_symlink(directory.path(), launchers);
  auto failure = open(codexSession(), terminal);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(std::holds_alternative<OpenSystemError>(*failure));
  EXPECT_TRUE(workspace.terminalRuns().empty());
}

TEST_F(SessionLauncherTest, ADaemonSessionIsResumedThroughItsSocketWhileItIsTrusted) {
  installTool("codex");
  AgentSession session = codexSession();
  session.status = SessionStatus::working;
  const fs::path folder = directory / "daemon";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // The session counts as available with this path set, but nothing exists there yet, so the open
  // itself reports the closed connection.
  session.navigation.daemonSocket = (folder / "d.sock").string();
  EXPECT_EQ(open(session, terminal), openError(text::kConnectionClosed));

  // The socket is bound but does not listen, so connecting would be refused. The open succeeds all
  // the same, which shows that it goes by the socket file and its folder and makes no connection.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The size given to snprintf keeps the terminating zero inside sun_path, so the path can be
  // passed on to chmod as a string.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                session.navigation.daemonSocket->c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::chmod(address.sun_path, 0600);
  EXPECT_EQ(open(session, terminal), std::nullopt);
  ASSERT_EQ(workspace.terminalRuns().size(), 1u);
  auto script = readFileCapped(workspace.terminalRuns()[0].file, 4096).contents.value_or("");
  EXPECT_NE(script.find("'--remote' 'unix://" + *session.navigation.daemonSocket + "'"),
            std::string::npos)
      << script;

  ::chmod(folder.c_str(), 0755);  // others could replace the socket now
  EXPECT_EQ(open(session, terminal), openError(text::kConnectionClosed));
  ::close(listener);
}

TEST_F(SessionLauncherTest, ASavedSessionOpensOnceAtATime) {
  installTool("claude");
  // The workspace now keeps its answers until completePending is called, which holds the first
  // open in progress while the second is tried.
  workspace.holdCompletions(true);
  AgentSession session = savedClaudeSession();
  std::vector<std::optional<OpenFailure>> results;
  auto record = [&](std::optional<OpenFailure> failure) { results.push_back(failure); };

  launcher.open(session, terminal, record);
  EXPECT_TRUE(results.empty());
  // The transcript's path is the mark of an open in progress. It is set before the workspace
  // answers and cleared with the answer.
  EXPECT_EQ(launcher.openingSavedClaudeSessions(),
            std::set<fs::path>{*session.navigation.savedClaudeTranscript});
  launcher.open(session, terminal, record);
  // The one result so far belongs to the second call, refused at once while the first still waits.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], openError(text::kSavedSessionUnverified));

  workspace.completePending();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1], std::nullopt);
  EXPECT_TRUE(launcher.openingSavedClaudeSessions().empty());

  // Judged afresh once the first has ended; a failure also ends it.
  launcher.open(session, terminal, record);
  EXPECT_EQ(workspace.pendingCount(), 1u);
  workspace.completePending("terminal failed");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2], OpenFailure{OpenSystemError{"terminal failed"}});
  EXPECT_TRUE(launcher.openingSavedClaudeSessions().empty());
  // Three opens were asked for and two reached the terminal; the refused one started nothing.
  EXPECT_EQ(workspace.terminalRuns().size(), 2u);
}

TEST_F(SessionLauncherTest, ASavedSessionThatCannotBeVerifiedIsNotStarted) {
  installTool("claude");
  AgentSession session = savedClaudeSession();
  // The session still names its transcript, but the file is gone, so nothing can be verified and
  // the terminal is not used.
  fs::remove(*session.navigation.savedClaudeTranscript);
  EXPECT_EQ(open(session, terminal), openError(text::kSavedSessionUnverified));
  // Later failures release the transcript too.
  session = savedClaudeSession();
  // A missing emulator is found after the transcript has been marked as being opened. If this
  // failure kept the mark, later opens of the session would be refused.
  workspace.setTerminal(std::nullopt);
  EXPECT_EQ(open(session, terminal), openError(text::kTerminalUnavailable));
  EXPECT_TRUE(launcher.openingSavedClaudeSessions().empty());
  EXPECT_TRUE(workspace.terminalRuns().empty());
}

TEST_F(SessionLauncherTest, ALiveTerminalIsFocusedInsteadOfStartingAnother) {
  // The script says "shown" just for pid 300 and the session's terminal. Pid 300 is the xterm
  // reached from 500 past the shell 400, so a wrong ancestor would end in a focus failure.
  setFocusProgram(R"([ "$1" = 300 ] && [ "$2" = /dev/pts/3 ] && echo shown)");
  AgentSession session = liveClaudeSession({{400, "bash"}, {300, "xterm"}});
  EXPECT_EQ(launcher.unavailableReason(session, terminal), std::nullopt);
  EXPECT_EQ(open(session), std::nullopt);
  // No Claude tool is installed here, so resuming in a new terminal could not have produced the
  // success above.
  EXPECT_TRUE(workspace.terminalRuns().empty());
  EXPECT_EQ(remembered(session), "terminal");
}

TEST_F(SessionLauncherTest, FocusFailuresSayWhatToDo) {
  setFocusProgram("echo missing");
  AgentSession session = liveClaudeSession({{400, "bash"}, {300, "xterm"}});
  EXPECT_EQ(open(session, terminal), openError(text::kFocusFailed));

  // A program that cannot start is a system error with its own message, unlike one that ran and
  // did not find the window.
  fs::remove(focusProgram);
  auto failure = open(session, terminal);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(std::holds_alternative<OpenSystemError>(*failure));

  setFocusProgram("echo shown");
  // With tmux between the shell and xterm the window is not focused, even though the program would
  // answer "shown".
  AgentSession inTmux = liveClaudeSession({{400, "bash"}, {350, "tmux"}, {300, "xterm"}});
  EXPECT_EQ(open(inTmux, terminal), openError(text::kOtherTerminal));
  // Both sessions have the same id, so this covers the three failures above.
  EXPECT_EQ(remembered(session), std::nullopt);

  // The identity was read while pid 500 was on /dev/pts/3. On another terminal it no longer
  // matches, and the failure comes before focusTerminal returns: no event loop runs before the
  // check.
  processes.process(500).terminal = "/dev/pts/9";
  std::optional<std::optional<OpenFailure>> closed;
  launcher.focusTerminal(*session.navigation.terminalProcess,
                         [&](auto failure) { closed = failure; });
  EXPECT_EQ(closed, std::optional<std::optional<OpenFailure>>(openError(text::kTerminalClosed)));
}

TEST_F(SessionLauncherTest, AKnownTerminalThatNoLongerHostsTheSessionIsNotReplaced) {
  // With the tool installed a new terminal could be started, so the checks at the end show that
  // the launcher holds back and does not merely lack the means.
  installTool("claude");
  setFocusProgram("echo shown");
  AgentSession session = liveClaudeSession({{400, "bash"}, {300, "xterm"}});
  // The process still runs with its old identity, but its registry entry is gone. Next the process
  // goes too, and both cases give the same reason.
  fs::remove(directory / ".claude" / "sessions" / "500.json");
  EXPECT_EQ(open(session, terminal), openError(text::kTerminalMoved));
  processes.remove(500);
  EXPECT_EQ(open(session, terminal), openError(text::kTerminalMoved));
  EXPECT_TRUE(workspace.terminalRuns().empty());
  EXPECT_EQ(launcherFiles(), 0u);
}

TEST_F(SessionLauncherTest, TheResolverAsksOncePerSchemeAndChoosesAsTheLauncher) {
  installDesktopApp("codex");
  AgentSession codex = codexSession();
  AgentSession otherCodex = codexSession();
  // A second session with the same scheme shows that the answer is kept by scheme and not by
  // session.
  otherCodex.id = "codex:other";
  AgentSession claude = claudeSession();
  claude.navigation.desktopID = "local_abc";
  AgentSession terminalOnly = codexSession();
  terminalOnly.id = "codex:terminal";
  defaults.set(rememberedOpenTargetKey(terminalOnly.id), "terminal");

  auto choose = launcher.openChoiceResolver();
  const int before = workspace.lookups();
  EXPECT_TRUE(choose(codex).opensInDesktop());
  EXPECT_TRUE(choose(otherCodex).opensInDesktop());
  EXPECT_FALSE(choose(claude).opensInDesktop());  // no Claude desktop app
  EXPECT_FALSE(choose(claude).opensInDesktop());
  EXPECT_FALSE(choose(terminalOnly).opensInDesktop());
  // Five choices cost two lookups: one for Codex and one for Claude, whose negative answer is kept
  // as well. The session that prefers the terminal adds none.
  EXPECT_EQ(workspace.lookups() - before, 2);
  // Compared after the count is taken, because openChoice may make lookups of its own.
  for (const AgentSession* session : {&codex, &claude, &terminalOnly}) {
    EXPECT_EQ(choose(*session), launcher.openChoice(*session)) << session->id;
  }

  // A new resolver sees what changed since.
  workspace.remove("app.codex");
  // This resolver keeps the answer it got earlier, so one pass over many sessions stays
  // consistent; changes show in the next resolver.
  EXPECT_TRUE(choose(codex).opensInDesktop());
  EXPECT_FALSE(launcher.openChoiceResolver()(codex).opensInDesktop());
}

// Every open control follows the answers' revision: it moves with each change of what a choice
// rests on, found by asking again about the agents asked about so far, and is told once per move.
TEST_F(SessionLauncherTest, TheAnswersRevisionMovesWithWhatTheChoicesRestOn) {
  int told = 0;
  ObservationToken token = launcher.onAnswersChanged([&] { ++told; });
  const AgentSession codex = codexSession();
  AgentSession terminalOnly = claudeSession();
  defaults.set(rememberedOpenTargetKey(terminalOnly.id), "terminal");
  // These two calls also register what is asked about: the Codex tool and desktop application, and
  // the Claude tool. Later checks go over just these answers.
  EXPECT_FALSE(launcher.openChoice(codex).canOpen());
  EXPECT_FALSE(launcher.openChoice(terminalOnly).canOpen());
  std::uint64_t revision = launcher.checkAnswers();
  EXPECT_EQ(told, 0) << "first answers change nothing shown";

  // Checks one step against the revision of the step before. A move must change the number and
  // call the handler once; otherwise both stay as they were.
  auto expectMove = [&](const char* what, bool moves) {
    SCOPED_TRACE(what);
    const int before = told;
    const std::uint64_t now = launcher.checkAnswers();
    EXPECT_EQ(now != revision, moves);
    EXPECT_EQ(told - before, moves ? 1 : 0);
    revision = now;
  };
  const int lookups = workspace.lookups();
  expectMove("nothing changed", false);
  EXPECT_EQ(workspace.lookups() - lookups, 1) << "only Codex's desktop app was ever asked about";
  installTool("codex");
  expectMove("the Codex tool installed", true);
  // The tool alone makes the session open in the terminal although it prefers the desktop, whose
  // application is still missing.
  EXPECT_EQ(launcher.openChoice(codex), (SessionOpenChoice{terminal, std::nullopt}));
  installTool("claude");
  expectMove("the Claude tool installed", true);
  EXPECT_TRUE(launcher.openChoice(terminalOnly).canOpen());
  installDesktopApp("codex");
  expectMove("the Codex desktop app installed", true);
  EXPECT_TRUE(launcher.openChoice(codex).opensInDesktop());
  expectMove("nothing changed", false);
  // The successful open stores "terminal" for this session, and that alone moves the revision,
  // since nothing was installed or removed.
  EXPECT_EQ(open(codex, terminal), std::nullopt);
  expectMove("the terminal remembered", true);
  EXPECT_EQ(launcher.openChoice(codex).target, terminal);
  workspace.remove("app.codex");
  // The session now prefers the terminal, so its choice stays the same. The revision moves anyway,
  // because it follows the answers and not just their outcome.
  expectMove("the Codex desktop app removed", true);
  token.reset();
  fs::remove(directory / ".local/bin/codex");
  // The removed tool still moves the revision without a handler. The count stays at five: two
  // tools, the application installed, the terminal remembered, the application removed.
  EXPECT_NE(launcher.checkAnswers(), revision);
  EXPECT_EQ(told, 5) << "a handler whose token is gone is not told";
}

TEST_F(SessionLauncherTest, ASessionPreferringTheTerminalAsksNothingOfTheDesktop) {
  installDesktopApp("codex");
  AgentSession terminalOnly = codexSession();
  defaults.set(rememberedOpenTargetKey(terminalOnly.id), "terminal");
  const int before = workspace.lookups();
  // The desktop application is installed and the session has a link, so a lookup would succeed;
  // the remembered terminal makes it needless.
  EXPECT_EQ(launcher.openChoiceResolver()(terminalOnly).target, SessionOpenTarget::terminal);
  EXPECT_EQ(launcher.openChoice(terminalOnly).target, SessionOpenTarget::terminal);
  EXPECT_EQ(workspace.lookups(), before);
}

// The tool found is kept, and looked for again once an entry at one of its places changed.
TEST_F(SessionLauncherTest, TheToolIsLookedForAgainAfterItsPlacesChange) {
  const AgentSession codex = codexSession();
  const fs::path local = directory / ".local/bin/codex";
  EXPECT_EQ(launcher.executablePath(codex), std::nullopt);  // .local/bin does not exist yet
  installTool("codex");
  EXPECT_EQ(launcher.executablePath(codex), local);
  EXPECT_EQ(launcher.executablePath(codex), local);
  // The file stays in place with the same contents and loses just its execute permission, so a
  // kept answer must notice a change of mode as well.
  fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(launcher.executablePath(codex), std::nullopt);
  fs::permissions(local, fs::perms::owner_all);
  EXPECT_EQ(launcher.executablePath(codex), local);

  // Another $PATH is another set of places; a tool earlier in it wins.
  const fs::path bin = directory / "bin";
  writeFile(bin / "codex", "#!/bin/sh\n", 0700);
  ScopedEnvironment otherPath{"PATH", bin.string()};
  // The home folder's .local/bin is asked before PATH, so the new tool is found once the local one
  // is removed.
  EXPECT_EQ(launcher.executablePath(codex), local);
  fs::remove(local);
  EXPECT_EQ(launcher.executablePath(codex), bin / "codex");
  // The renamed file can still be executed, but it no longer has the tool's name.
  fs::rename(bin / "codex", bin / "codex.old");
  EXPECT_EQ(launcher.executablePath(codex), std::nullopt);
}

// Nix, Guix and home-manager install by re-pointing a link to a new generation of the profile;
// nothing changes in the folders the old link named. A data folder and a $PATH folder reached
// through such a link give the new generation's answer once the link is switched.
struct RepointedProfileCase {
  const char* name;
  bool tool;       // the agent's tool in the profile's bin, else the codex link handler
  bool installed;  // in the first generation; the second has the opposite
};

const RepointedProfileCase kRepointedProfiles[] = {
    {"HandlerFound", false, false},
    {"HandlerGone", false, true},
    {"ToolFound", true, false},
    {"ToolGone", true, true},
};

class RepointedProfileTest : public SessionLauncherTest,
                             public ::testing::WithParamInterface<RepointedProfileCase> {};

TEST_P(RepointedProfileTest, TheNewGenerationAnswers) {
  const RepointedProfileCase& c = GetParam();
  // Builds one generation with both folders present. The tool or the handler is added if this
  // generation has it, so the two generations differ in that one file.
  auto generation = [&](const std::string& name, bool installed) {
    const fs::path root = directory / "store" / name;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share/applications");
    if (installed && c.tool) writeFile(root / "bin/codex", "#!/bin/sh\n", 0700);
    if (installed && !c.tool) {
      // The MimeType entry is what makes this application the handler of codex links for the real
      // workspace used below.
      writeFile(root / "share/applications/codex-desktop.desktop",
                "[Desktop Entry]\nType=Application\nName=Codex\nExec=codex-desktop %u\n"
                "MimeType=x-scheme-handler/codex;\n");
    }
    return root;
  };
  const fs::path profile = directory / "profile";
  const fs::path first = generation("gen1", c.installed);
  fs::create_directory_symlink(first, profile);
  const fs::path next = generation("gen2", !c.installed);
  // The link is part of both search paths, here and in the data folder below. Switching it changes
  // the answer while the paths keep their text.
  ScopedEnvironment searchPath{"PATH", (profile / "bin").string()};
  XdgWorkspace desktop({profile / "share"}, {directory / "config"});
  // A launcher of its own, because the fixture's is bound to the fake workspace, which reads no
  // folders.
  SessionLauncher linked{{defaults, desktop, processes, scheduler, launchers, focusProgram}};
  int told = 0;
  ObservationToken token = linked.onAnswersChanged([&] { ++told; });
  const AgentSession codex = codexSession();
  auto found = [&] {
    return c.tool ? linked.executablePath(codex).has_value()
                  : linked.desktopApplicationURL(codex).has_value();
  };
  // The first call looks the answer up, the second has to give the same one when it may already be
  // kept.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(found(), c.installed);
  const std::uint64_t revision = linked.checkAnswers();
  // Watches the application folders of both generations from here on, after the first answers have
  // been read.
  test::FileOpenCounter opens({first / "share/applications", next / "share/applications"});
  EXPECT_EQ(linked.checkAnswers(), revision);
  EXPECT_TRUE(opens.opened().empty()) << "asking again reads nothing while nothing changed";

  // Switched as the profile managers do: a new link renamed over the old one. Asking for the
  // revision finds it, without anyone asking for the tool or the handler first.
  fs::create_directory_symlink(next, directory / "profile.new");
  // Rename replaces the old link in one step, so there is no moment without a profile. The folders
  // of the first generation stay untouched, and a check of them alone would miss the switch.
  fs::rename(directory / "profile.new", profile);
  EXPECT_NE(linked.checkAnswers(), revision);
  EXPECT_EQ(told, 1);
  // The second generation was built with the opposite of the first, so the answer has to turn
  // around: found becomes gone, and gone becomes found.
  EXPECT_EQ(found(), !c.installed);
}

INSTANTIATE_TEST_SUITE_P(Cases, RepointedProfileTest, ::testing::ValuesIn(kRepointedProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
