// The shield's open button and the session row's open control decide from one rule: for the same
// session they open in the same target, are enabled alike and name the same thing. The shield's
// choice comes through the resolver a policy pass uses, the row's from the launcher directly.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "launch/open_error.h"
#include "policy/app_blocking_presentation.h"
#include "ui/shield/app_blocking_overlay.h"
#include "ui/overview/session_row.h"
#include "ui/usage/usage_account_sessions_popover.h"
#include "ui/usage/usage_view_test.h"

namespace qm {
namespace {

namespace text = open_text;
// Both navigation ids and the part of the session id after "codex:" use this one value, so they
// agree.
constexpr const char* kThread = "01a282f2-44d2-7ec2-a4c1-2ebf0d0dbabd";

// HOME points at a temporary directory and PATH at a directory that does not exist, so a codex or
// claude installed on the test machine is not found through either. A test decides what can be
// opened by calling the install helpers.
class SessionOpenAgreementTest : public test::UsageViewTest {
 protected:
  void installTool(const std::string& name) {
    const std::filesystem::path tool = home_.path() / ".local/bin" / name;
    std::filesystem::create_directories(tool.parent_path());
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before chmod adds the execute bit that a new file lacks.
    std::ofstream(tool) << "#!/bin/sh\n";
    ::chmod(tool.c_str(), 0700);
  }
  void installCodexDesktop() {
    workspace().add({"app.codex", "", "Codex", "", "codex %u"});
    workspace().setHandler("codex", "app.codex");
  }

  // A Codex thread the daemon serves, as the terminal interface runs it.
  AgentSession terminalThread(SessionStatus status) const {
    AgentSession session;
    session.id = "codex:" + std::string(kThread);
    session.provider = "Codex CLI";
    session.project = "proj";
    session.title = "Please wait a while";
    session.status = status;
    session.observed = true;
    session.origin = SessionOrigin::cli;
    session.navigation.directory = "/home/user/proj";
    session.navigation.desktopID = kThread;
    session.navigation.resumeID = kThread;
    // Only the path is set; the fixture creates no socket there.
    session.navigation.daemonSocket = (home_.path() / "codex-daemon-1000/daemon.sock").string();
    session.navigation.lastKnownTarget = SessionOpenTarget::terminal;
    return session;
  }

 private:
  // Must stay above homeVariable_, whose initializer reads this directory's path, since members
  // are built in declaration order.
  test::TemporaryDirectory home_;
  test::ScopedEnvironment homeVariable_{"HOME", home_.path().string()};
  test::ScopedEnvironment path_{"PATH", "/nonexistent"};
};

// Each side is compared with the table and not just with the other, so a mistake both share fails
// too.
TEST_F(SessionOpenAgreementTest, TheShieldAndTheRowMakeTheSameChoice) {
  using Change = std::function<void(AgentSession&)>;
  struct Case {
    const char* what;
    bool tool;
    bool desktopApp;
    Change change;
    SessionOpenTarget target;
    // Empty when both controls must be enabled; otherwise both are disabled and show this text as
    // their tooltip.
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"the terminal's thread", true, false, [](AgentSession&) {}, SessionOpenTarget::terminal,
       std::nullopt},
      {"the terminal's thread without the tool", false, false, [](AgentSession&) {},
       SessionOpenTarget::terminal, text::kResumeUnavailable},
      {"an editor's thread and no desktop app: the terminal instead", true, false,
       [](AgentSession& s) {
         // With no last known target and no desktop app, the terminal can still take the thread,
         // because its resume id and daemon socket remain.
         s.origin = SessionOrigin::ide;
         s.navigation.lastKnownTarget.reset();
       },
       SessionOpenTarget::terminal, std::nullopt},
      {"a busy thread without a daemon and no desktop app", true, false,
       [](AgentSession& s) {
         // Every case has status working. Without the socket the terminal is no substitute for
         // this busy thread, so the choice stays on the desktop and gives its reason.
         s.navigation.lastKnownTarget.reset();
         s.navigation.daemonSocket.reset();
       },
       SessionOpenTarget::desktop, text::kDesktopAppMissing},
      {"a thread the desktop app opens", true, true,
       [](AgentSession& s) { s.navigation.lastKnownTarget = SessionOpenTarget::desktop; },
       SessionOpenTarget::desktop, std::nullopt},
      {"a thread without a resume id", true, false,
       [](AgentSession& s) {
         // The last known target is still the terminal, so the target stays and only the reason
         // changes.
         s.navigation.resumeID.reset();
         s.navigation.desktopID.reset();
       },
       SessionOpenTarget::terminal, text::kResumeUnavailable},
      {"a live Claude session without its terminal", true, false,
       [](AgentSession& s) {
         s.id = "claude:5f0c9b1e-2d4a-4c3b-9e8f-0a1b2c3d4e5f";
         s.provider = "Claude";
         // Clears the Codex ids and socket first; the assignments below would be lost if this came
         // after them.
         s.navigation = {};
         s.navigation.directory = "/home/user/proj";
         s.navigation.resumeID = "5f0c9b1e-2d4a-4c3b-9e8f-0a1b2c3d4e5f";
         s.navigation.liveClaudeProcess = true;
         s.navigation.lastKnownTarget = SessionOpenTarget::terminal;
       },
       SessionOpenTarget::terminal, text::kClaudeAlreadyOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tool) {
      installTool("codex");
      // The claude tool is present too, so the live Claude case is refused for its running process
      // and not for a missing tool.
      installTool("claude");
    }
    if (c.desktopApp) installCodexDesktop();
    AgentSession session = terminalThread(SessionStatus::working);
    c.change(session);

    // The shield: a policy pass's resolver gives its card the choice.
    AppBlockingPresentation::Card card;
    card.id = session.id;
    card.provider = session.provider;
    // The resolver is made after the case's tools and app are in place, so it answers for this
    // case.
    card.open = services().launcher.openChoiceResolver()(session);
    const ShieldSessionRow::OpenButtonContent shield = ShieldSessionRow::openButtonContent(card);

    // The row: its open control asks the launcher.
    SessionOpenControl control(session, services().launcher);
    const OpenControlContent& row = control.content();

    // The choice is optional and is dereferenced below, so the test stops here if it is empty.
    ASSERT_TRUE(card.open);
    EXPECT_EQ(card.open->target, c.target);
    EXPECT_EQ(row.mainTarget, c.target);
    EXPECT_EQ(shield.enabled, !c.reason);
    EXPECT_EQ(row.mainEnabled, !c.reason);
    const QString title = QString::fromStdString(openTargetTitle(c.target, session.provider));
    EXPECT_EQ(shield.title, title);
    if (c.reason) {
      const QString reason = QString::fromUtf8(c.reason->data(), c.reason->size());
      EXPECT_EQ(shield.toolTip, reason);
      EXPECT_EQ(row.mainToolTip, reason);
    } else {
      // An enabled row names its target in the tooltip, where a disabled one gives the reason. The
      // shield keeps the target in its title either way.
      EXPECT_EQ(row.mainToolTip, title);
    }

    // The next case must start without tools or app. The directory is read from HOME because home_
    // is private to the fixture.
    std::filesystem::remove_all(std::filesystem::path(std::getenv("HOME")) / ".local");
    workspace().remove("app.codex");
  }
}

// Controls made before the tool came or went follow once the launcher is asked for its answers'
// revision, as every policy pass does, and agree with a resolver made then.
TEST_F(SessionOpenAgreementTest, TheControlsFollowTheLaunchersAnswers) {
  const AgentSession session = terminalThread(SessionStatus::working);
  SessionOpenControl row(session, services().launcher);
  UsageAccountSessionButton usageRow(session, false, services().launcher);
  // Both controls were built with no tool present, so this order covers the tool appearing and
  // then going away.
  for (bool tool : {true, false}) {
    SCOPED_TRACE(tool ? "the tool installed" : "the tool removed");
    if (tool) {
      installTool("codex");
    } else {
      std::filesystem::remove_all(std::filesystem::path(std::getenv("HOME")) / ".local");
    }
    // Must come before the checks: this call is what makes the existing controls take up the
    // changed answer.
    services().launcher.checkAnswers();
    const SessionOpenChoice choice = services().launcher.openChoiceResolver()(session);
    EXPECT_EQ(choice.canOpen(), tool);
    EXPECT_EQ(row.content().mainEnabled, tool);
    EXPECT_EQ(usageRow.isEnabled(), tool);
    EXPECT_EQ(usageRow.unavailableReason(), choice.unavailableReason);
  }
}

}  // namespace
}  // namespace qm
