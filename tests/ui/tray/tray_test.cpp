// The tray: the menu-bar window's content over a real central model whose services do nothing,
// the tray window's placement, its content swap at the end of setup, and the window opened
// through the tray icon's activation and closed by Escape or by losing the focus.

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/logging.h"
#include "platform/observable.h"
#include "policy/app_model.h"
#include "support/fake_application_shell.h"
#include "support/overview_world.h"
#include "ui/appearance/appearance_state.h"
#include "ui/blocking/blocking_control.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/link_button.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette_label.h"
#include "ui/overview/session_group_expansion_button.h"
#include "ui/overview/session_list_test.h"
#include "ui/overview/session_row.h"
#include "ui/settings/app_rules_editor.h"
#include "ui/tray/setup_tray_view.h"
#include "ui/tray/tray_icon.h"
#include "ui/tray/tray_quit_controls.h"
#include "ui/tray/tray_status_label.h"
#include "ui/tray/tray_view.h"
#include "ui/tray/tray_window.h"
#include "ui/update/update_available_row.h"
#include "ui/usage/usage_view_test.h"

namespace qm {
namespace {

using test::FakeApplicationShell;

// --- Placement -----------------------------------------------------------------------------------

TEST(TrayWindowPlacementTest, UnderOrOverTheIconElseTopRight) {
  // The corner used without an icon is measured from the screen's own origin: on the second screen
  // below, x is 1280 + 1920 − 420 − 8 = 2772 and y is 32 + 8 = 40. For the window of 900, a place
  // above the icon would start at 776 − 900 = −124, so the top is held at 0.
  const QRect screen(0, 0, 1280, 800);
  const QSize size(420, 500);
  struct Case {
    const char* name;
    std::optional<QRect> icon;
    QRect expected;
  };
  // An icon at x 600, 24 wide, has its centre at 612, and half the window's width less gives 402.
  // At the right edge 1262 − 210 = 1052 would run off the screen, so x is held at 1280 − 420 =
  // 860; at the left edge 12 − 210 is negative and becomes 0. The bottom panel gives y = 776 − 500
  // = 276. The margin of 8 applies only to the corner position, not to a window held at an edge.
  const Case cases[] = {
      {"top panel: centred under the icon", QRect(600, 0, 24, 24), QRect(402, 24, 420, 500)},
      {"bottom panel: above the icon", QRect(600, 776, 24, 24), QRect(402, 276, 420, 500)},
      {"icon at the right edge: kept on screen", QRect(1250, 0, 24, 24),
       QRect(860, 24, 420, 500)},
      {"icon at the left edge: kept on screen", QRect(0, 0, 24, 24), QRect(0, 24, 420, 500)},
      {"no icon geometry: top-right corner", std::nullopt, QRect(852, 8, 420, 500)},
      {"an empty geometry counts as none", QRect(), QRect(852, 8, 420, 500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trayWindowGeometry(size, c.icon, screen), c.expected);
  }
  // A second screen to the right, with a panel at its top.
  EXPECT_EQ(trayWindowGeometry(size, std::nullopt, QRect(1280, 32, 1920, 1048)),
            QRect(2772, 40, 420, 500));
  // Taller than the screen: the top stays visible.
  EXPECT_EQ(trayWindowGeometry(QSize(420, 900), QRect(600, 776, 24, 24), screen).top(), 0);
}

TEST(SessionSectionFormTest, EachFormKeepsItsOwnExpansionKeys) {
  using G = SessionGroup;
  using F = SessionSectionForm;
  struct Case {
    F form;
    G group;
    std::optional<std::string> key;
  };
  // These strings are the keys under which a choice is stored, so changing one would lose what was
  // saved under it. The tray's working group is stored as "active", unlike its group name. A group
  // that needs input has no key, so there is nothing to store for it.
  const Case cases[] = {
      {F::tray, G::needsInput, std::nullopt},
      {F::tray, G::recentlyWorking, "menuBar.recentlyWorkingExpanded"},
      {F::tray, G::inactive, "menuBar.inactiveExpanded"},
      {F::tray, G::working, "menuBar.activeExpanded"},
      {F::overview, G::working, "overview.workingExpanded"},
  };
  for (const Case& c : cases) EXPECT_EQ(sessionExpansionKey(c.form, c.group), c.key);

  // Collapsed is the answer whenever no usable Boolean is found: the overview's key is unset, the
  // inactive key holds a string, and needsInput has no key at all. The one true value also shows
  // that the tray's choice does not reach the overview.
  InMemoryUserDefaults defaults;
  defaults.set("menuBar.activeExpanded", true);
  defaults.set("menuBar.inactiveExpanded", std::string("yes"));  // not a Boolean
  EXPECT_TRUE(storedExpansion(defaults, F::tray, G::working));
  EXPECT_FALSE(storedExpansion(defaults, F::overview, G::working));
  EXPECT_FALSE(storedExpansion(defaults, F::tray, G::inactive));
  EXPECT_FALSE(storedExpansion(defaults, F::tray, G::needsInput));
}

// --- The menu-bar window -------------------------------------------------------------------------

class TrayViewTest : public test::UiTest {
 protected:
  AppModel& model() { return world_.model(); }
  InMemoryUserDefaults& defaults() { return world_.defaults(); }
  ManualScheduler& scheduler() { return world_.scheduler(); }

  // The callbacks write to this fixture's members, and the version is handed over by address, so a
  // view made with these services must not outlive the fixture. Tests read settingsCalls, checks
  // and quits to see what the view asked for.
  TrayViewServices services() {
    return {.views = world_.viewServices().views,
            .selectSettingsSection =
                [this](SettingsSection section) {
                  settingsCalls.push_back("section " + std::string(toString(section)));
                },
            .openSettingsWindow = [this] { settingsCalls.push_back("settings window"); },
            .availableVersion = &version,
            .checkForUpdates = [this] { ++checks; },
            .quit = [this] { ++quits; }};
  }

  // Runs the scheduled work and then the queued Qt events before returning, so that callers look
  // at a settled view. The first show has therefore already had its effects, such as the refresh
  // that a later test counts as 1.
  std::unique_ptr<TrayView> shownView() {
    auto view = std::make_unique<TrayView>(model(), shell, services());
    test::showOffscreen(*view);
    scheduler().runPending();
    QCoreApplication::processEvents();
    return view;
  }

  // No row of the list shows only in part, and a list that goes on below says so.
  static void expectWholeRows(TrayView& view) {
    // Row positions are taken relative to the scrolled content, so they can be compared with the
    // list's height as long as the list stands at its top.
    const int height = view.sessionList()->height();
    QWidget* content = view.sessionList()->widget();
    for (SessionRow* row : content->findChildren<SessionRow*>()) {
      // Hidden rows take no part in what the user sees, so their position does not matter.
      if (!row->isVisible()) continue;
      const int top = row->mapTo(content, QPoint(0, 0)).y();
      const int bottom = top + row->height();
      // A row has to end at or above the list's lower edge or begin at or below it. With a height
      // of 173, a row ending at 132 passes and so does one starting at 173, but one from 150 to
      // 240 would be cut.
      EXPECT_TRUE(bottom <= height || top >= height) << top << "–" << bottom << " in " << height;
    }
    // The cue must agree with the real overflow in both directions: shown when the content is
    // taller than the list, absent when it fits.
    EXPECT_EQ(view.sessionList()->cueShowsMoreBelow(), content->height() > height);
  }

  static AgentSession session(std::string id, SessionStatus status, double ago = 60) {
    return test::listedSession(std::move(id), status, ago);
  }

  // Passes the sessions and usage accounts to the world, then runs the scheduler before the Qt
  // events, so that updates posted by scheduled work are handled too. Without the second argument
  // no usage account is delivered.
  void deliver(const std::vector<AgentSession>& sessions,
               std::vector<ProviderUsageAccount> codexAccounts = {}) {
    world_.deliver(sessions, std::move(codexAccounts));
    scheduler().runPending();
    QCoreApplication::processEvents();
  }

  static std::vector<std::string> rowIDs(const SessionSection& section) {
    return test::rowIDs(section);
  }

  // Stored defaults survive this call, which is what lets a test check that a choice outlasts a
  // restart. Release a view before calling it and build a new one afterwards, as the view was made
  // for the model running until then.
  void restart() { world_.startModel(); }
  test::OverviewWorld& world() { return world_; }

  FakeApplicationShell shell;
  // Both settings callbacks append to this one list, so a test can check their order as well as
  // their number.
  std::vector<std::string> settingsCalls;
  // Holds no value at first, which keeps the update row hidden; setting one makes the row appear.
  Observable<std::optional<std::string>> version;
  int checks = 0;
  int quits = 0;

 private:
  // Members are built in the order declared and destroyed in reverse, so the locale and the time
  // zone are in place before world_ is built and stay until it is gone. Keep both above world_.
  test::ScopedEnvironment locale_{"LC_ALL", "en_US.UTF-8"};
  test::ScopedTimeZone zone_{"Europe/Berlin"};
  test::OverviewWorld world_{test::usageNow()};
};

TEST_F(TrayViewTest, WithoutSessionsTheHintAndThreeEmptyCaptions) {
  auto view = shownView();
  EXPECT_EQ(view->width(), 420);
  EXPECT_EQ(view->statusLine()->text(), QStringLiteral("Waiting for live sessions."));
  EXPECT_EQ(view->counts()->text(), QStringLiteral("0 need input | 0 idle | 0 working"));
  ASSERT_TRUE(view->emptyHint()->isVisible());
  EXPECT_EQ(view->emptyHint()->text(),
            QStringLiteral("Open a session in Codex or Claude Code to see it here."));
  // With no sessions, the group that needs input disappears altogether, while the other three keep
  // their captions with a count of 0.
  EXPECT_FALSE(view->group(SessionGroup::needsInput)->isVisible());
  for (SessionGroup group :
       {SessionGroup::recentlyWorking, SessionGroup::inactive, SessionGroup::working}) {
    TraySessionGroup* entry = view->group(group);
    SCOPED_TRACE(tray_layout::caption(group).toStdString());
    EXPECT_TRUE(entry->isVisible());
    EXPECT_EQ(entry->caption()->text(), tray_layout::caption(group));
    EXPECT_EQ(entry->caption()->color(), tray_layout::captionColor(group));
    EXPECT_EQ(entry->countLabel()->text(), QStringLiteral("0"));
    EXPECT_EQ(entry->countLabel()->color(), tray_layout::captionColor(group));
    EXPECT_EQ(entry->header()->height(), 41);
    EXPECT_FALSE(entry->expansionButton()->isVisible());
    EXPECT_TRUE(entry->rows().empty());
  }
  // Three visible groups count 42 each, one more than the header's 41: 3 × 42 = 126.
  EXPECT_EQ(view->sessionList()->height(), 126);
  EXPECT_FALSE(view->updateRow()->isVisible());
}

TEST_F(TrayViewTest, NeedsInputIsListedFirstWithCompactUntintedRows) {
  deliver({session("claude:work", SessionStatus::working),
           session("codex:ask", SessionStatus::needsAttention)});
  auto view = shownView();
  EXPECT_EQ(view->statusLine()->text(), QStringLiteral("An observed session needs your input."));
  EXPECT_FALSE(view->emptyHint()->isVisible());
  TraySessionGroup* needs = view->group(SessionGroup::needsInput);
  ASSERT_TRUE(needs->isVisible());
  EXPECT_EQ(rowIDs(*needs), std::vector<std::string>{"codex:ask"});
  EXPECT_LT(needs->y(), view->group(SessionGroup::recentlyWorking)->y());
  EXPECT_EQ(needs->caption()->color(), Palette::warning);
  // The button does not exist in this group, whereas the other groups have one that may be hidden.
  // Code that goes through the groups has to allow for the null pointer.
  EXPECT_EQ(needs->expansionButton(), nullptr);
  EXPECT_EQ(needs->rowsPadding(), 0);
  EXPECT_TRUE(needs->rows().front()->compact());
  EXPECT_EQ(rowIDs(*view->group(SessionGroup::working)),
            std::vector<std::string>{"claude:work"});
  // Two visible rows in four groups: 2 × 90 + 4 × 42 = 348, capped at 300, then cut back to
  // the last whole row.
  EXPECT_LE(view->sessionList()->height(), 300);
  expectWholeRows(*view);
}

TEST_F(TrayViewTest, ACollapsedGroupOfFiveExpandsAndKeepsItThroughARestart) {
  std::vector<AgentSession> sessions;
  for (int i = 0; i < 5; ++i) {
    // The growing ago value fixes the order: recent0 with 60 and recent1 with 61 are the latest,
    // so they are the two rows left when the group is collapsed.
    sessions.push_back(session("claude:recent" + std::to_string(i), SessionStatus::idle, 60 + i));
  }
  deliver(sessions);
  auto view = shownView();
  TraySessionGroup* recent = view->group(SessionGroup::recentlyWorking);
  EXPECT_EQ(recent->countLabel()->text(), QStringLiteral("5"));
  EXPECT_EQ(rowIDs(*recent), (std::vector<std::string>{"claude:recent0", "claude:recent1"}));
  ASSERT_TRUE(recent->expansionButton()->isVisible());

  // The click is stored under the tray's key alone; the overview's key must stay unset, or
  // expanding here would also expand the group there.
  recent->expansionButton()->click();
  EXPECT_EQ(defaults().boolValue("menuBar.recentlyWorkingExpanded"), true);
  EXPECT_FALSE(defaults().value("overview.recentlyWorkingExpanded").has_value());
  EXPECT_EQ(recent->rows().size(), 5u);

  // The view goes before the model is restarted. The sessions are then delivered again, so the
  // five rows can only come from the stored choice and not from a widget that was kept.
  view.reset();
  restart();
  deliver(sessions);
  view = shownView();
  EXPECT_EQ(view->group(SessionGroup::recentlyWorking)->rows().size(), 5u);
  // An expanded group keeps its button, since it is the way to collapse the group again.
  EXPECT_TRUE(view->group(SessionGroup::recentlyWorking)->expansionButton()->isVisible());
}

TEST_F(TrayViewTest, ExactlyTwoSessionsShowBothWithoutTheButtonEitherWay) {
  deliver({session("codex:w1", SessionStatus::working),
           session("codex:w2", SessionStatus::working)});
  // Two rows are what a collapsed group shows, so neither stored value leaves a row to reveal or
  // hide. The value is set before the view is built, and each round builds a new view that has to
  // read it.
  for (bool expanded : {false, true}) {
    SCOPED_TRACE(expanded);
    defaults().set("menuBar.activeExpanded", expanded);
    auto view = shownView();
    TraySessionGroup* working = view->group(SessionGroup::working);
    EXPECT_EQ(working->rows().size(), 2u);
    EXPECT_FALSE(working->expansionButton()->isVisible());
  }
}

TEST_F(TrayViewTest, ListHeightFollowsRowsAndTheUsageCards) {
  struct Case {
    const char* name;
    int sessions;
    bool usage;
    int height;
  };
  // A row counts 90 and a group 42. One row in three groups gives 90 + 126 = 216, below both caps.
  // Two rows give 180 + 126 = 306, which is capped at 300, or at 240 when the usage cards need
  // room.
  const Case cases[] = {
      {"one row in three groups", 1, false, 216},
      {"one row, usage shown", 1, true, 216},
      {"two rows: 306 capped", 2, false, 300},
      {"two rows, usage shown", 2, true, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AgentSession> sessions;
    for (int i = 0; i < c.sessions; ++i) {
      sessions.push_back(session("codex:w" + std::to_string(i), SessionStatus::working));
    }
    std::vector<ProviderUsageAccount> accounts;
    if (c.usage) {
      accounts.push_back(test::usageAccount(
          "codex-main", {test::usageWindow("primary", 300, 42,
                                           test::usageNow().addingSeconds(3600))}));
    }
    deliver(sessions, accounts);
    auto view = shownView();
    const int height = view->sessionList()->height();
    // Only the first case is exact. The others may be cut back to a row's end, which takes off
    // less than one row of 90: with a cap of 240 the height has to lie from 151 to 240.
    if (c.height < 300 && !c.usage) {
      EXPECT_EQ(height, c.height);
    } else {
      // Capped, then cut back so that no row shows only in part.
      EXPECT_LE(height, c.height);
      EXPECT_GT(height, c.height - 90);
    }
    expectWholeRows(*view);
  }
}

TEST(TrayLayoutTest, AListThatScrollsEndsAfterAWholeRow) {
  // Captions end at 41 and 173, rows at 132 and 264.
  const std::vector<int> ends = {0, 41, 132, 173, 264};
  // The arguments are the height on offer, the height of the content and the places where the list
  // may end. Content of 264 fits into 300, so the offer is returned as it is. Content of 400 does
  // not fit into 240, so the last end within it is taken, 173, which is a caption's end and not a
  // row's. An end at 0 does not count, otherwise an offer of 30 would shrink the list to nothing.
  EXPECT_EQ(tray_layout::wholeRowsHeight(300, 264, ends), 300) << "everything fits";
  EXPECT_EQ(tray_layout::wholeRowsHeight(240, 400, ends), 173);
  EXPECT_EQ(tray_layout::wholeRowsHeight(300, 400, ends), 264);
  EXPECT_EQ(tray_layout::wholeRowsHeight(30, 400, {0, 41}), 30) << "nothing ends before it";
}

TEST_F(TrayViewTest, ChecksAccessAndSafariOnEachShowAndWhenWebsiteBlockingChanges) {
  // Website blocking on, but no website enabled.
  model().enableBlocking(BlockingChannel::websites);
  ASSERT_TRUE(model().addWebsiteRule("example.com"));
  // The loop runs over a copy, so changing the model's rules does not disturb it. It switches off
  // every rule and not just the one added, so that enabling example.com later is the step from no
  // enabled website to one.
  std::vector<WebsiteRule> rules = model().websiteRules();
  for (const WebsiteRule& rule : rules) model().setWebsiteRule(rule.domain, false);
  auto view = shownView();
  EXPECT_EQ(view->refreshes(), 1);
  // A further run of the scheduler must not add a refresh: one show counts once.
  scheduler().runPending();
  EXPECT_EQ(view->refreshes(), 1);

  view->hide();
  view->show();
  EXPECT_EQ(view->refreshes(), 2);

  // A website is enabled while shown: checked again.
  model().setWebsiteRule("example.com", true);
  scheduler().runPending();
  EXPECT_EQ(view->refreshes(), 3);

  // Hidden, a change waits for the next show.
  view->hide();
  model().setWebsiteRule("example.com", false);
  scheduler().runPending();
  EXPECT_EQ(view->refreshes(), 3);
  // The show refreshes once in total, though a change was waiting: the count goes from 3 to 4, not
  // to 5.
  view->show();
  EXPECT_EQ(view->refreshes(), 4);
}

TEST_F(TrayViewTest, IssueLinksAndButtonsOpenTheRightPlace) {
  model().completeSetup();
  model().enableBlocking(BlockingChannel::apps);
  // Blocking stays enabled during a pause, so the control reports the kind "paused" as its issue,
  // and the link offers the way out of it.
  model().setPause(ActiveBlockingPause::untilRestart(), BlockingChannel::apps);
  model().applyPolicy();
  auto view = shownView();
  BlockingControl* apps = view->blockingControl(BlockingChannel::apps);
  ASSERT_TRUE(apps->shownState().issue.has_value());
  ASSERT_EQ(apps->shownState().issue->kind(), BlockingIssue::Kind::paused);
  ASSERT_TRUE(apps->issueLink()->isVisible());
  // The link ends the pause and nothing else: the apps channel has to be enabled still.
  apps->issueLink()->click();
  EXPECT_FALSE(model().activePause(BlockingChannel::apps).has_value());
  EXPECT_TRUE(model().enabledChannels().contains(BlockingChannel::apps));

  // The policy is put back to accessory before each action below, so that each one has to make the
  // switch to regular itself.
  shell.policy = ActivationPolicy::accessory;
  // The handler is called directly because the control does not show this issue here. The section
  // is chosen before the settings window opens, so the window comes up in the right place.
  view->handleIssueAction(BlockingChannel::apps,
                          BlockingIssue(BlockingIssue::Kind::outsideWorkingHours));
  EXPECT_EQ(settingsCalls, (std::vector<std::string>{"section general", "settings window"}));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"policy regular", "activate"}));

  // The gear keeps the section chosen last.
  settingsCalls.clear();
  shell.calls.clear();
  shell.policy = ActivationPolicy::accessory;
  EXPECT_EQ(view->settingsButton()->accessibleName(), QStringLiteral("Settings"));
  EXPECT_EQ(view->settingsButton()->toolTip(), QStringLiteral("Settings"));
  view->settingsButton()->click();
  EXPECT_EQ(settingsCalls, std::vector<std::string>{"settings window"});
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"policy regular", "activate"}));

  shell.calls.clear();
  shell.policy = ActivationPolicy::accessory;
  view->openOverviewButton()->click();
  // The order matters as much as the calls: the app becomes a regular one first, then opens the
  // main window, and activates last, when there is a window to bring forward.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"policy regular", "open main", "activate"}));
}

TEST_F(TrayViewTest, UpdateRowAndQuitConfirmationWithTheMonitoringNote) {
  auto view = shownView();
  EXPECT_FALSE(view->updateRow()->isVisible());
  // The row follows the observable at once; no scheduler run or event pass lies between setting
  // the version and the check.
  version.set(std::string("2.1.0"));
  ASSERT_TRUE(view->updateRow()->isVisible());
  view->updateRow()->button()->click();
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(shell.calls, std::vector<std::string>{"activate"});

  TrayQuitControls* controls = view->quitControls();
  // This click only opens the confirmation with its note. The quit callback belongs to the confirm
  // button, and after both clicks it has run exactly once.
  controls->quitButton()->click();
  ASSERT_NE(controls->monitoringNote(), nullptr);
  controls->confirmButton()->click();
  EXPECT_EQ(quits, 1);
}

// --- The tray window and icon --------------------------------------------------------------------

class TrayTest : public TrayViewTest {
 protected:
  // A test's sink may capture variables of the test body by reference. Removing it here also
  // covers a test that an ASSERT ends early.
  void TearDown() override { setLogSink({}); }
};

TEST_F(TrayTest, ContentIsTheSetupPanelUntilSetupCompletes) {
  // Setup is not complete in a new model, so the window starts with the setup panel and has no
  // tray view. The two accessors tell which content is in place by returning null for the other.
  TrayWindow window(model(), shell, services());
  ASSERT_NE(window.setupView(), nullptr);
  EXPECT_EQ(window.trayView(), nullptr);
  window.open(std::nullopt);
  QCoreApplication::processEvents();
  // The content is 420 wide and the border adds its width on both sides.
  EXPECT_EQ(window.width(), 420 + 2 * TrayWindow::kBorderWidth);

  // Completing setup while the window is open replaces the content in place: the tray view has to
  // be visible without a second open, and the width must not jump.
  model().completeSetup();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.setupView(), nullptr);
  ASSERT_NE(window.trayView(), nullptr);
  EXPECT_TRUE(window.trayView()->isVisible());
  EXPECT_EQ(window.width(), 420 + 2 * TrayWindow::kBorderWidth);
}

TEST_F(TrayTest, ActivatingTheIconTogglesTheWindowAndEscapeClosesIt) {
  std::vector<LogRecord> logs;
  // The sink has to be in place before the TrayIcon is built, because the message about a missing
  // tray is expected as soon as the constructor returns.
  setLogSink([&](const LogRecord& record) { logs.push_back(record); });
  model().completeSetup();
  TrayIcon tray(model(), shell, services());
  TrayWindow* window = tray.window();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(window->isModal());
  // The icon shows the model's status.
  EXPECT_EQ(tray.systemTrayIcon()->toolTip(), tray.label()->shown().toolTip);

  // Whether there is a system tray depends on the machine running the test, so both outcomes are
  // accepted: no log record with a tray, exactly one without. The window works in either case,
  // since the signals are emitted by hand.
  if (tray.available()) {
    EXPECT_TRUE(logs.empty());
  } else {
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].message, TrayIcon::kNoTrayMessage);
  }

  // A right click asks for a menu, which the tray has none of.
  emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(window->isVisible());

  emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
  QCoreApplication::processEvents();
  ASSERT_TRUE(window->isVisible());
  ASSERT_NE(window->trayView(), nullptr);
  EXPECT_EQ(window->width(), 420 + 2 * TrayWindow::kBorderWidth);
  // What the desktop does for the window that asked for activation.
  QApplication::setActiveWindow(window);

  // Escape first leaves the quit confirmation, then closes the window.
  TrayQuitControls* controls = window->trayView()->quitControls();
  // Opening the confirmation gives Escape two steps to undo. The first press has to be used up by
  // the confirmation, or the window would close under a user who only wanted to cancel.
  controls->quitButton()->click();
  ASSERT_TRUE(controls->showingConfirmation());
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_FALSE(controls->showingConfirmation());
  EXPECT_TRUE(window->isVisible());
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());

  // Closed with the confirmation open, it reopens with the plain row.
  emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  controls->quitButton()->click();
  EXPECT_TRUE(controls->showingConfirmation());
  // The same activation that opens the window closes it when it is visible. The confirmation is
  // already reset while the window is hidden, so it cannot flash up at the next opening.
  emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(controls->showingConfirmation());
  // Reopening works at once here, with no advance of the clock, because the window was closed by
  // the icon and not by losing the focus.
  tray.toggleWindow();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(controls->showingConfirmation());
  // Opening and closing adds no record: the message about a missing tray appears once per icon,
  // not once per click.
  EXPECT_EQ(logs.size(), tray.available() ? 0u : 1u);
}

// The window opened from the tray comes to the front alone; the tray window's edge is a 1 px
// border in the separator colour, in either scheme.
TEST_F(TrayTest, OpeningTheOverviewOrSettingsClosesTheWindowWhichHasABorder) {
  TrayWindow window(model(), shell, services());
  // The setup panel's "Finish Setup" makes way for the main window.
  window.open(std::nullopt);
  QCoreApplication::processEvents();
  ASSERT_NE(window.setupView(), nullptr);
  window.setupView()->finishButton()->click();
  EXPECT_FALSE(window.isVisible());

  model().completeSetup();
  QCoreApplication::processEvents();
  // Opens the window anew for each action, since the action before has closed it, and fetches the
  // tray view only then. An ASSERT leaves just the lambda, not the test, and compiles here because
  // the lambda returns void.
  auto openAndPress = [&](auto press) {
    window.open(std::nullopt);
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isVisible());
    press(*window.trayView());
    EXPECT_FALSE(window.isVisible());
  };
  openAndPress([](TrayView& view) { view.openOverviewButton()->click(); });
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "open main"),
            shell.calls.end());
  openAndPress([](TrayView& view) { view.settingsButton()->click(); });
  openAndPress([](TrayView& view) { view.openSettings(SettingsSection::general); });
  // The gear and the direct call for a section open the settings window once each; opening the
  // overview does not add to the count.
  EXPECT_EQ(std::count(settingsCalls.begin(), settingsCalls.end(), "settings window"), 2);

  window.open(std::nullopt);
  QCoreApplication::processEvents();
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    AppearanceState::shared().setColorScheme(scheme);
    // Grabbing paints the window again, so the image shows the scheme set just before. The points
    // cover the top left corner and the middle of the top, right and bottom edges.
    QImage image = window.grab().toImage();
    const QColor border = Palette::border.resolved(scheme);
    for (QPoint edge : {QPoint(0, 0), QPoint(image.width() / 2, 0),
                        QPoint(image.width() - 1, image.height() / 2),
                        QPoint(image.width() / 2, image.height() - 1)}) {
      EXPECT_EQ(image.pixelColor(edge), border) << edge.x() << "," << edge.y();
    }
    // One pixel in from the left edge the colour has to differ already, which holds the border to
    // a width of 1.
    EXPECT_NE(image.pixelColor(1, image.height() / 2), border);
  }
}

TEST_F(TrayTest, LosingTheFocusClosesTheWindowAndTheSameClickDoesNotReopenIt) {
  TrayWindow window(model(), shell, services());
  // Setup is left incomplete, as closing on a loss of focus belongs to the window and not to the
  // content it shows.
  window.toggle(std::nullopt);
  QCoreApplication::processEvents();
  ASSERT_TRUE(window.isVisible());
  QApplication::setActiveWindow(&window);
  QCoreApplication::processEvents();
  // Without real activation the window could not lose the focus either, and the checks below would
  // prove nothing.
  if (!window.isActiveWindow()) GTEST_SKIP() << "this platform does not activate windows";

  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  // The second pass handles events that are posted while the first one runs.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());

  // The click on the icon that took the focus arrives right after: it does not reopen.
  window.toggle(std::nullopt);
  EXPECT_FALSE(window.isVisible());
  // The pause before the window may reopen is measured on the world's clock and not in real time,
  // so the test moves that clock instead of waiting. The same toggle that did nothing a moment ago
  // then opens the window.
  world().clock().advance(1);
  window.toggle(std::nullopt);
  EXPECT_TRUE(window.isVisible());
}

// "Quit" pressed from the keyboard: the focus is on the confirmation's "Cancel", its primary
// button, which the next Space presses, not on a session row's menu button, whose menu it would
// open; "Cancel" gives it back to "Quit".
TEST_F(TrayTest, AfterQuitTheFocusIsOnTheConfirmationsCancel) {
  model().completeSetup();
  // The sessions put rows with their own buttons into the window, so there is somewhere wrong for
  // the focus to go when the quit button gives way to the confirmation.
  deliver({session("claude:work", SessionStatus::working),
           session("codex:recent", SessionStatus::idle)});
  TrayWindow window(model(), shell, services());
  window.open(std::nullopt);
  QCoreApplication::processEvents();
  window.activateWindow();
  // QApplication::focusWidget() is null unless one of the application's windows is active, so the
  // test has to wait for real activation.
  if (!QTest::qWaitForWindowActive(&window)) {
    GTEST_SKIP() << "this platform does not activate windows";
  }
  TrayQuitControls* controls = window.trayView()->quitControls();
  controls->quitButton()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), controls->quitButton());

  // The key goes to whichever widget has the focus, as a real key press would. Sending it to a
  // fixed button would hide a focus that went astray.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QCoreApplication::processEvents();
  ASSERT_TRUE(controls->showingConfirmation());
  // Kept in a variable that may be null: the failure message names the class of the widget that
  // got the focus, or says that there was none.
  QWidget* focus = QApplication::focusWidget();
  EXPECT_EQ(focus, controls->cancelButton())
      << "focus on " << (focus ? focus->metaObject()->className() : "nothing");
  EXPECT_TRUE(controls->cancelButton()->prominent());

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QCoreApplication::processEvents();
  EXPECT_FALSE(controls->showingConfirmation());
  EXPECT_EQ(QApplication::focusWidget(), controls->quitButton());
  EXPECT_TRUE(window.isVisible());
  // Cancelling returns to the plain row without running the quit callback and without closing the
  // window.
  EXPECT_EQ(quits, 0);
}

TEST_F(TrayTest, ARowsPopoverTakesTheFocusWithoutClosingTheWindow) {
  model().completeSetup();
  deliver({session("claude:work", SessionStatus::working)});
  TrayWindow window(model(), shell, services());
  window.open(std::nullopt);
  QCoreApplication::processEvents();
  QApplication::setActiveWindow(&window);
  QCoreApplication::processEvents();
  if (!window.isActiveWindow()) GTEST_SKIP() << "this platform does not activate windows";

  SessionRow* row = window.trayView()->group(SessionGroup::working)->row("claude:work");
  ASSERT_NE(row, nullptr);
  // The ignore options open in a popover, which is the window that takes the activation below.
  row->statusControl()->ignoreButton()->click();
  ASSERT_TRUE(row->statusControl()->showsIgnoreOptions());
  QWidget* popover = row->statusControl()->ignorePopover()->window();
  // The popover has to be a top-level window of its own. Were it part of the tray window,
  // activating it would not take the focus away and the test would pass for the wrong reason.
  ASSERT_NE(popover, &window);
  QApplication::setActiveWindow(popover);
  // Two passes, as in the test where another window takes the focus, so that a close that comes
  // late would have happened before the check. There the window must close; here the active window
  // belongs to one of its own rows, so it stays.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace qm
