/*
 * Checks the rule that picks where a session opens and the wording of the menu titles for each
 * target. The table gives SessionOpenChoice::decide a preferred target and an optional reason
 * against each target, where an absent reason means that target can open. The whole result is
 * compared, so the target and the reason must both match.
 */
#include "sessions/session_open_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

constexpr SessionOpenTarget kDesktop = SessionOpenTarget::desktop;
constexpr SessionOpenTarget kTerminal = SessionOpenTarget::terminal;

TEST(SessionOpenChoiceTest, PreferredTargetUnlessOnlyTheTerminalCanOpen) {
  const std::optional<std::string> none;
  const std::string noApp = "The Desktop app is not installed.";
  const std::string busy = "Wait for the current task to stop before resuming it in a terminal.";
  struct Case {
    const char* why;
    SessionOpenTarget preferred;
    std::optional<std::string> terminalReason;
    std::optional<std::string> desktopReason;
    SessionOpenChoice choice;
  };
  const Case cases[] = {
      {"both can, desktop preferred", kDesktop, none, none, {kDesktop, none}},
      {"both can, terminal preferred", kTerminal, none, none, {kTerminal, none}},
      {"no desktop app: the terminal instead", kDesktop, none, noApp, {kTerminal, none}},
      {"neither: the desktop's reason", kDesktop, busy, noApp, {kDesktop, noApp}},
      {"a preferred terminal never gives way", kTerminal, busy, none, {kTerminal, busy}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const SessionOpenChoice choice =
        SessionOpenChoice::decide(c.preferred, c.terminalReason, c.desktopReason);
    EXPECT_EQ(choice, c.choice);
    // Ties canOpen to the reason alone: the two rows that end with a reason expect false,
    // whichever target they name.
    EXPECT_EQ(choice.canOpen(), !c.choice.unavailableReason);
  }
  // Both parts are needed: the target is the desktop and no reason stands against it.
  EXPECT_TRUE((SessionOpenChoice{kDesktop, none}).opensInDesktop());
  EXPECT_FALSE((SessionOpenChoice{kDesktop, noApp}).opensInDesktop());
  EXPECT_FALSE((SessionOpenChoice{kTerminal, none}).opensInDesktop());
}

TEST(SessionOpenChoiceTest, TitlesFollowTheTargetAndTheProvidersBeginning) {
  EXPECT_EQ(openTargetTitle(kTerminal, "Codex"), "Open in Terminal");
  EXPECT_EQ(openTargetTitle(kDesktop, "Codex"), "Open in Codex Desktop");
  EXPECT_EQ(openTargetTitle(kDesktop, "Codex CLI"), "Open in Codex Desktop");
  EXPECT_EQ(openTargetTitle(kDesktop, "Claude"), "Open in Claude Desktop");
  // A provider that doesn't begin with "Codex" gets the Claude title, even an unknown one.
  EXPECT_EQ(openTargetTitle(kDesktop, "Something"), "Open in Claude Desktop");
}

}  // namespace
}  // namespace qm
