// Session rows: the decisions behind the ignore and open controls, and the rows over a session
// launcher whose desktop is a fake (answers held back, failures on request).

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "launch/open_error.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/overview/session_row.h"
#include "ui/overview/session_row_metadata.h"
#include "ui/controls/status_badge.h"
#include "ui/usage/usage_view_test.h"

namespace qm {
namespace {

// Serves as the desktop id and, after "codex:", as the session id.
constexpr const char* kThread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// In these cases the button shows when the session is working or already ignored. The second half
// matters for idle and completed sessions: without the button, an ignored one could not be
// included again.
TEST(SessionRowDecisionsTest, IgnoreButtonShowsWhileWorkingOrIgnored) {
  struct Case {
    SessionStatus status;
    bool ignored;
    bool shows;
  };
  for (Case c : {Case{SessionStatus::working, false, true},
                 Case{SessionStatus::working, true, true},
                 Case{SessionStatus::idle, false, false}, Case{SessionStatus::idle, true, true},
                 Case{SessionStatus::needsAttention, false, false},
                 Case{SessionStatus::completed, true, true},
                 Case{SessionStatus::unknown, false, false}}) {
    EXPECT_EQ(showsIgnoreButton(c.status, c.ignored), c.shows)
        << toString(c.status) << " ignored=" << c.ignored;
  }
}

// The button's symbol, colour, tooltip and accessible texts all change with the ignored flag. In
// the popover the title and button change, while the message is the same in both states.
TEST(SessionRowDecisionsTest, IgnoreButtonAndPopoverTexts) {
  IgnoreButtonContent included = ignoreButtonContent(false, QStringLiteral("Fix the build"));
  EXPECT_STREQ(included.symbol, "hand.raised.slash");
  EXPECT_EQ(included.color, Palette::secondaryText);
  EXPECT_EQ(included.toolTip, QStringLiteral("Ignore This Task"));
  EXPECT_EQ(included.accessibleName, QStringLiteral("Ignore Fix the build"));
  EXPECT_EQ(included.accessibleValue, QStringLiteral("Included"));

  IgnoreButtonContent ignored = ignoreButtonContent(true, QStringLiteral("Fix the build"));
  EXPECT_STREQ(ignored.symbol, "hand.raised.slash.fill");
  EXPECT_EQ(ignored.color, Palette::warning);
  EXPECT_EQ(ignored.toolTip, QStringLiteral("Stop Ignoring"));
  EXPECT_EQ(ignored.accessibleName, QStringLiteral("Stop ignoring Fix the build"));
  EXPECT_EQ(ignored.accessibleValue, QStringLiteral("Ignored"));

  QString message = QStringLiteral(
      "While ignored, this task won’t keep apps or websites available. If it asks for input, "
      "blocking still applies.");
  IgnorePopoverContent ask = ignorePopoverContent(false);
  EXPECT_EQ(ask.title, QStringLiteral("Ignore This Task?"));
  EXPECT_EQ(ask.message, message);
  EXPECT_EQ(ask.buttonTitle, QStringLiteral("Ignore This Task"));
  IgnorePopoverContent undo = ignorePopoverContent(true);
  EXPECT_EQ(undo.title, QStringLiteral("Task Ignored"));
  EXPECT_EQ(undo.message, message);
  EXPECT_EQ(undo.buttonTitle, QStringLiteral("Stop Ignoring"));
}

using Kind = OpenMenuItem::Kind;

// The braces hold the preferred target, the reason the terminal can't open and the reason the
// desktop can't; an empty reason means that target is available. The last argument says whether an
// opening is running.
TEST(SessionRowDecisionsTest, OpenControlWithBothTargetsAvailable) {
  OpenControlContent content = openControlContent(
      QStringLiteral("Fix the build"), "Codex", {SessionOpenTarget::desktop, {}, {}}, false);
  EXPECT_EQ(content.mainTitle, QStringLiteral("Open"));
  EXPECT_TRUE(content.mainEnabled);
  EXPECT_EQ(content.mainToolTip, QStringLiteral("Open in Codex Desktop"));
  EXPECT_EQ(content.mainAccessibleName, QStringLiteral("Open Fix the build"));
  EXPECT_EQ(content.mainTarget, SessionOpenTarget::desktop);
  EXPECT_TRUE(content.menuEnabled);
  EXPECT_EQ(content.menuAccessibleName, QStringLiteral("Choose where to open Fix the build"));
  // The terminal entry comes first even though the desktop is preferred here; the preference
  // decides the main button, not the menu's order.
  std::vector<OpenMenuItem> expected{
      {Kind::action, QStringLiteral("Open in Terminal"), SessionOpenTarget::terminal, true},
      {Kind::divider, {}, {}, false},
      {Kind::action, QStringLiteral("Open in Codex Desktop"), SessionOpenTarget::desktop, true},
  };
  EXPECT_EQ(content.menuItems, expected);

  OpenControlContent terminal = openControlContent(
      QStringLiteral("Fix"), "Claude", {SessionOpenTarget::terminal, {}, {}}, false);
  EXPECT_EQ(terminal.mainToolTip, QStringLiteral("Open in Terminal"));
  EXPECT_EQ(terminal.mainTarget, SessionOpenTarget::terminal);
  // The desktop entry is still last with the terminal preferred, and it names the session's own
  // provider.
  EXPECT_EQ(terminal.menuItems.back().text, QStringLiteral("Open in Claude Desktop"));
}

TEST(SessionRowDecisionsTest, OpenControlWithTheDesktopAppMissing) {
  std::string missing(open_text::kDesktopAppMissing);
  // The main button opens in the terminal instead, as the launcher would.
  OpenControlContent content = openControlContent(
      QStringLiteral("Fix"), "Codex", {SessionOpenTarget::desktop, {}, missing}, false);
  EXPECT_TRUE(content.mainEnabled);
  EXPECT_EQ(content.mainToolTip, QStringLiteral("Open in Terminal"));
  EXPECT_EQ(content.mainTarget, SessionOpenTarget::terminal);
  EXPECT_TRUE(content.menuEnabled);
  // The unavailable target stays in the menu as a disabled entry, with its reason as a note right
  // after it.
  std::vector<OpenMenuItem> expected{
      {Kind::action, QStringLiteral("Open in Terminal"), SessionOpenTarget::terminal, true},
      {Kind::divider, {}, {}, false},
      {Kind::action, QStringLiteral("Open in Codex Desktop"), SessionOpenTarget::desktop, false},
      {Kind::note, QStringLiteral("The Desktop app is not installed."), {}, false},
  };
  EXPECT_EQ(content.menuItems, expected);

  // Neither can: the preferred target keeps its reason, and each reason follows its entry.
  OpenControlContent desktop = openControlContent(
      QStringLiteral("Fix"), "Codex",
      {SessionOpenTarget::desktop, std::string("No terminal."), missing}, false);
  // With both targets blocked there is nothing to fall back to, so the main button is disabled and
  // its tooltip gives the preferred target's reason: the desktop's here, the terminal's in the
  // next case.
  EXPECT_FALSE(desktop.mainEnabled);
  EXPECT_EQ(desktop.mainToolTip, QStringLiteral("The Desktop app is not installed."));
  OpenControlContent neither = openControlContent(
      QStringLiteral("Fix"), "Codex",
      {SessionOpenTarget::terminal, std::string("No terminal."), missing}, false);
  EXPECT_EQ(neither.mainToolTip, QStringLiteral("No terminal."));
  // Terminal, its note, divider, desktop, its note. The size is asserted first because the checks
  // below index into the list.
  ASSERT_EQ(neither.menuItems.size(), 5u);
  EXPECT_EQ(neither.menuItems[1].kind, Kind::note);
  EXPECT_EQ(neither.menuItems[1].text, QStringLiteral("No terminal."));
  EXPECT_FALSE(neither.menuItems[0].enabled);
}

// Both targets are available, so only the opening flag can be what disables the buttons.
TEST(SessionRowDecisionsTest, WhileOpeningEverythingIsDisabled) {
  OpenControlContent content = openControlContent(
      QStringLiteral("Fix"), "Codex", {SessionOpenTarget::desktop, {}, {}}, true);
  EXPECT_EQ(content.mainTitle, QStringLiteral("Opening…"));
  EXPECT_FALSE(content.mainEnabled);
  EXPECT_FALSE(content.menuEnabled);
}

// begin() claims the control and returns false while an opening runs; finish() releases it and
// keeps the message it is given. An empty message means success, so no error is left after the
// second run.
TEST(SessionRowDecisionsTest, OpenStateRunsOneOpeningAndKeepsTheErrorUntilDismissed) {
  SessionOpenState state;
  EXPECT_FALSE(state.opening());
  ASSERT_TRUE(state.begin());
  EXPECT_TRUE(state.opening());
  EXPECT_FALSE(state.begin());  // one control never runs two openings
  state.finish(std::string("The Desktop app is not installed."));
  EXPECT_FALSE(state.opening());
  EXPECT_EQ(state.errorMessage(), QStringLiteral("The Desktop app is not installed."));
  state.dismissError();
  EXPECT_FALSE(state.errorMessage().has_value());
  ASSERT_TRUE(state.begin());
  state.finish(std::nullopt);
  EXPECT_FALSE(state.errorMessage().has_value());
}

// --- Rows over a launcher on a fake desktop ------------------------------------------------------

class SessionRowTest : public test::UsageViewTest {
 protected:
  // Each test starts with a desktop app registered for codex links, on top of the base fixture's
  // set-up. A test that needs it missing removes it before building its row.
  void SetUp() override {
    UsageViewTest::SetUp();
    workspace().add({"app.codex", "", "Codex", "", "codex %u"});
    workspace().setHandler("codex", "app.codex");
  }

  // The desktop id is the only navigation field set here. No origin is set either, so a first line
  // built from this session ends at the project.
  static AgentSession codexSession(SessionStatus status) {
    AgentSession session = test::usageSession("codex:" + std::string(kThread), "Codex", status,
                                              "codex:a", test::usageNow());
    session.title = "Fix the build";
    session.navigation.desktopID = kThread;
    return session;
  }

  // Builds the regular layout with a fixed account. The row is shown offscreen because Qt reports
  // the children of an unshown widget as not visible, and the tests read visibility and geometry.
  std::unique_ptr<SessionRow> shownRow(const AgentSession& session, bool isIgnored = false,
                                       std::function<void()> toggle = {}) {
    auto row = std::make_unique<SessionRow>(session, std::string("me@example.com"), false,
                                            isIgnored, std::move(toggle),
                                            SessionRow::Services{services().launcher,
                                                                 services().icons});
    test::showOffscreen(*row, QSize(700, 120));
    return row;
  }

  // Where Tab goes from `widget`: the next visible, enabled widget that takes Tab focus.
  static QWidget* nextTabStop(QWidget* widget) {
    // Qt's focus chain is a ring, so the walk ends when it is back at the starting widget. Hidden
    // and disabled widgets are in the ring too and must be skipped, as Tab skips them.
    for (QWidget* next = widget->nextInFocusChain(); next != widget;
         next = next->nextInFocusChain()) {
      if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()) {
        return next;
      }
    }
    // A full turn found no other stop, so `widget` is the only candidate.
    return nullptr;
  }
};

TEST_F(SessionRowTest, RegularRowShowsTheSessionAndItsControls) {
  AgentSession session = codexSession(SessionStatus::working);
  // Together with the cli origin this gives the shortened "Codex / quillmere · CLI" checked below.
  session.provider = "Codex CLI";
  session.origin = SessionOrigin::cli;
  auto row = shownRow(session);
  EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("Fix the build"));
  EXPECT_EQ(row->titleLabel()->toolTip(), QStringLiteral("Fix the build"));
  EXPECT_EQ(row->titleLabel()->font().pixelSize(), 14);
  EXPECT_EQ(row->icon()->width(), 32);
  EXPECT_EQ(row->metadata()->firstLineLabel()->text(), QStringLiteral("Codex / quillmere · CLI"));
  EXPECT_EQ(row->metadata()->accountLabel()->text(), QStringLiteral("me@example.com"));
  SessionStatusControl* status = row->statusControl();
  EXPECT_EQ(status->badge()->status(), SessionStatus::working);
  EXPECT_TRUE(status->ignoreButton()->isVisible());
  EXPECT_STREQ(status->ignoreButton()->content().symbol, "hand.raised.slash");
  // Side by side, status first.
  EXPECT_LT(status->geometry().right(), row->openControl()->geometry().left());
  EXPECT_EQ(row->openControl()->mainButton()->toolTip(), QStringLiteral("Open in Codex Desktop"));
}

TEST_F(SessionRowTest, CompactRowStacksItsControls) {
  AgentSession session = codexSession(SessionStatus::idle);
  // Built directly because shownRow() makes only regular rows. The empty account is why the
  // account label is null further down.
  SessionRow row(session, std::nullopt, /*compact=*/true, false, {},
                 SessionRow::Services{services().launcher, services().icons});
  test::showOffscreen(row, QSize(420, 140));
  EXPECT_EQ(row.icon()->width(), 26);
  EXPECT_EQ(row.titleLabel()->font().pixelSize(), 13);
  EXPECT_FALSE(row.statusControl()->ignoreButton()->isVisible());  // idle and not ignored
  EXPECT_EQ(row.metadata()->accountLabel(), nullptr);
  // Stacked with the status on top, where the regular row puts the two side by side.
  EXPECT_LT(row.statusControl()->geometry().bottom(), row.openControl()->geometry().top());
}

// Compares child pointers across setInputs(): the same pointer means the part was kept, a
// different one that it was rebuilt.
TEST_F(SessionRowTest, NewInputsRedrawOnlyWhatChanged) {
  auto row = shownRow(codexSession(SessionStatus::working));
  SessionRowMetadata* metadata = row->metadata();
  SessionOpenControl* open = row->openControl();

  // Equal inputs in a fresh object must count as no change.
  row->setInputs(codexSession(SessionStatus::working), std::string("me@example.com"), false);
  EXPECT_EQ(row->metadata(), metadata);

  AgentSession ignoredIdle = codexSession(SessionStatus::idle);
  row->setInputs(ignoredIdle, std::string("me@example.com"), true);
  EXPECT_EQ(row->metadata(), metadata);  // the metadata did not change
  EXPECT_EQ(row->statusControl()->badge()->status(), SessionStatus::idle);
  // An ignored idle session keeps the filled symbol, so it can be un-ignored.
  EXPECT_TRUE(row->statusControl()->ignoreButton()->isVisible());
  EXPECT_STREQ(row->statusControl()->ignoreButton()->content().symbol, "hand.raised.slash.fill");
  EXPECT_EQ(row->statusControl()->ignoreButton()->content().accessibleValue,
            QStringLiteral("Ignored"));

  AgentSession moved = ignoredIdle;
  moved.project = "elsewhere";
  row->setInputs(moved, std::string("me@example.com"), true);
  // The project is part of the metadata, so the widget is replaced. From here the old pointer may
  // only be compared, not dereferenced.
  EXPECT_NE(row->metadata(), metadata);
  EXPECT_EQ(row->metadata()->firstLineLabel()->text(), QStringLiteral("Codex / elsewhere"));
  // The control that holds the state of an opening survives the update, and so does that state.
  EXPECT_EQ(row->openControl(), open);
}

TEST_F(SessionRowTest, ConfirmingTheIgnorePopoverClosesItBeforeToggling) {
  int toggles = 0;
  // Declared before it is filled because the callback captures it by reference; it is set by the
  // time a click can run the callback.
  std::unique_ptr<SessionRow> row;
  row = shownRow(codexSession(SessionStatus::working), false, [&] {
    ++toggles;
    // Runs inside the toggle, so it proves the order: the popover already counts as closed when
    // the callback starts.
    EXPECT_FALSE(row->statusControl()->showsIgnoreOptions());
  });
  SessionStatusControl* status = row->statusControl();
  status->ignoreButton()->click();
  // The popover is used right after this, so the test stops here if the click did not open it.
  ASSERT_TRUE(status->showsIgnoreOptions());
  SessionIgnorePopover* popover = status->ignorePopover();
  EXPECT_TRUE(popover->isVisible());
  EXPECT_EQ(popover->width(), 272);
  EXPECT_EQ(popover->title()->text(), QStringLiteral("Ignore This Task?"));
  // Below the button.
  EXPECT_EQ(popover->y(), status->ignoreButton()
                              ->mapToGlobal(QPoint(0, status->ignoreButton()->height()))
                              .y());
  popover->button()->click();
  EXPECT_EQ(toggles, 1);
  EXPECT_FALSE(status->showsIgnoreOptions());

  // Escape closes it without toggling.
  status->ignoreButton()->click();
  ASSERT_TRUE(status->showsIgnoreOptions());
  // The key goes to the popover's button, and the popover must still close; the count stays at 1
  // from the earlier confirmation.
  QTest::keyClick(status->ignorePopover()->button(), Qt::Key_Escape);
  EXPECT_FALSE(status->showsIgnoreOptions());
  EXPECT_EQ(toggles, 1);
}

TEST_F(SessionRowTest, AFailedOpeningShowsTheAlertUntilDismissed) {
  // Holding the answer back keeps the opening in progress, so the state between click and result
  // can be checked. Otherwise it could be over before the first check.
  workspace().holdCompletions(true);
  auto row = shownRow(codexSession(SessionStatus::idle));
  SessionOpenControl* open = row->openControl();
  ASSERT_TRUE(open->mainButton()->isEnabled());

  open->mainButton()->click();
  EXPECT_TRUE(open->state().opening());
  EXPECT_EQ(open->mainButton()->text(), QStringLiteral("Opening…"));
  EXPECT_FALSE(open->mainButton()->isEnabled());
  EXPECT_FALSE(open->menuButton()->isEnabled());  // the chevron does nothing meanwhile
  // Calls the method directly, past the disabled button, to show that the control itself refuses a
  // menu while opening.
  open->showMenu();
  EXPECT_EQ(open->menu(), nullptr);
  // The click sent exactly one request, which is the one answered next.
  ASSERT_EQ(workspace().pendingCount(), 1u);

  // A message stands for a failed opening. It must reach both the state and the alert.
  workspace().completePending(std::string("Codex could not be started."));
  EXPECT_FALSE(open->state().opening());
  EXPECT_EQ(open->state().errorMessage(), QStringLiteral("Codex could not be started."));
  QMessageBox* alert = open->alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->windowTitle(), QStringLiteral("Couldn’t open session"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("Codex could not be started."));
  // The button is back to "Open" while the alert is still up: the opening has ended, though its
  // error is kept until dismissed.
  EXPECT_EQ(open->mainButton()->text(), QStringLiteral("Open"));

  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons()[0]->text(), QStringLiteral("OK"));
  alert->buttons()[0]->click();
  // Lets events queued by closing the alert run before the state is read.
  QCoreApplication::processEvents();
  EXPECT_FALSE(open->state().errorMessage().has_value());
  EXPECT_TRUE(open->mainButton()->isEnabled());
}

TEST_F(SessionRowTest, TheMenuOffersEachTargetWithItsReason) {
  // Done before the row is built, so its first answer already lacks the desktop app.
  workspace().remove("app.codex");  // the desktop app is gone
  AgentSession session = codexSession(SessionStatus::idle);
  auto row = shownRow(session);
  SessionOpenControl* open = row->openControl();
  // The main button is disabled, so the terminal can't take this session either. The menu button
  // stays enabled, since the menu is where the reasons can be read.
  EXPECT_FALSE(open->mainButton()->isEnabled());
  EXPECT_EQ(open->mainButton()->toolTip(), QStringLiteral("The Desktop app is not installed."));
  EXPECT_TRUE(open->menuButton()->isEnabled());
  open->menuButton()->click();
  ASSERT_NE(open->menu(), nullptr);
  QList<QAction*> actions = open->menu()->actions();
  // A lower bound is enough, as the checks count from both ends: the terminal entry first, the
  // desktop entry and its note last. It also keeps those indexes in range.
  ASSERT_GE(actions.size(), 4);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Open in Terminal"));
  EXPECT_EQ(actions.back()->text(), QStringLiteral("The Desktop app is not installed."));
  EXPECT_FALSE(actions.back()->isEnabled());
  EXPECT_EQ(actions[actions.size() - 2]->text(), QStringLiteral("Open in Codex Desktop"));
  EXPECT_FALSE(actions[actions.size() - 2]->isEnabled());
  // Closes the popup before the row it belongs to is destroyed.
  open->menu()->close();
}

TEST_F(SessionRowTest, KeyboardReachesAndPressesTheControls) {
  int toggles = 0;
  auto row = shownRow(codexSession(SessionStatus::working), false, [&] { ++toggles; });
  SessionIgnoreButton* ignore = row->statusControl()->ignoreButton();
  // Tab must go from the ignore button to the main button and then to the menu button, with no
  // other stop between them.
  EXPECT_EQ(nextTabStop(ignore), row->openControl()->mainButton());
  EXPECT_EQ(nextTabStop(row->openControl()->mainButton()), row->openControl()->menuButton());
  // The casts give the list a single element type; three different widget classes could not be
  // deduced as one.
  for (QWidget* widget : {static_cast<QWidget*>(ignore),
                          static_cast<QWidget*>(row->openControl()->mainButton()),
                          static_cast<QWidget*>(row->openControl()->menuButton())}) {
    EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus);
  }
  EXPECT_EQ(row->openControl()->mainButton()->accessibleName(), QStringLiteral("Open Fix the build"));
  EXPECT_EQ(row->openControl()->menuButton()->accessibleName(),
            QStringLiteral("Choose where to open Fix the build"));

  // Return opens the popover from the ignore button, and Space then confirms on the popover's own
  // button, so the whole toggle works without a mouse.
  QTest::keyClick(ignore, Qt::Key_Return);
  EXPECT_TRUE(row->statusControl()->showsIgnoreOptions());
  QTest::keyClick(row->statusControl()->ignorePopover()->button(), Qt::Key_Space);
  EXPECT_EQ(toggles, 1);

  QTest::keyClick(row->openControl()->mainButton(), Qt::Key_Return);
  // Answers are not held back in this test; the one recorded URL shows that Return started a
  // single opening through the desktop app's link.
  ASSERT_EQ(workspace().openedURLs().size(), 1u);
}

}  // namespace
}  // namespace qm
