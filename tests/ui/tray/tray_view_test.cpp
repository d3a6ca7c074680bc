/*
 * Checks what the tray panel decides to show and how its controls respond, from plain functions
 * that need no widgets up to real widgets clicked off screen. The layout tests run tables of
 * inputs against expected values. The navigation tests pass in recording callbacks and a fake
 * shell, then compare the logged calls in order. The quit tests drive the confirmation state by
 * itself first, then the buttons that put it on screen. Widget tests derive from UiTest, whose
 * SetUp readies the application object that Qt needs before a widget can be built.
 */
#include <QVBoxLayout>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/observable.h"
#include "support/fake_application_shell.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/overview/session_section.h"
#include "ui/tray/setup_tray_view.h"
#include "ui/tray/tray_layout.h"
#include "ui/tray/tray_quit_controls.h"
#include "ui/ui_test.h"
#include "ui/update/update_available_row.h"

namespace qm {
namespace {

using test::FakeApplicationShell;

TEST(TrayLayoutTest, ExpansionKeysPerGroup) {
  // The group that needs input has no key because it cannot be collapsed; callers must test the
  // optional before dereferencing it, as the lines below do only for groups known to have a key.
  EXPECT_EQ(tray_layout::expansionKey(SessionGroup::needsInput), std::nullopt);
  EXPECT_STREQ(*tray_layout::expansionKey(SessionGroup::recentlyWorking),
               "menuBar.recentlyWorkingExpanded");
  EXPECT_STREQ(*tray_layout::expansionKey(SessionGroup::inactive), "menuBar.inactiveExpanded");
  // The working group's key says "active", so keys cannot be built from the enumerator names.
  // Changing one of these strings changes where the expansion state is looked up.
  EXPECT_STREQ(*tray_layout::expansionKey(SessionGroup::working), "menuBar.activeExpanded");
}

TEST(TrayLayoutTest, NeedsInputIsListedFirstOnlyWithASession) {
  using G = SessionGroup;
  // The argument is the number of sessions needing input. Zero drops that group and leaves three;
  // one or more puts it ahead of the others, whose order stays the same.
  EXPECT_EQ(tray_layout::displayedGroups(0),
            (std::vector<G>{G::recentlyWorking, G::inactive, G::working}));
  EXPECT_EQ(tray_layout::displayedGroups(1),
            (std::vector<G>{G::needsInput, G::recentlyWorking, G::inactive, G::working}));
}

TEST(TrayLayoutTest, VisibleRowsAndExpansionButton) {
  struct Case {
    SessionGroup group;
    bool expanded;
    std::size_t sessions;
    std::size_t rows;
    bool button;
  };
  using G = SessionGroup;
  // A collapsed group shows at most two rows: five working sessions give 2 rows, or 5 once
  // expanded. The button depends on the group and the count, not on the expanded flag, so it stays
  // at 5 sessions in both states and is absent at 2. Sessions needing input are exempt: all five
  // show, with no button.
  const Case cases[] = {
      {G::working, false, 0, 0, false},     {G::working, false, 1, 1, false},
      {G::working, false, 2, 2, false},     {G::working, true, 2, 2, false},
      {G::working, false, 5, 2, true},      {G::working, true, 5, 5, true},
      {G::inactive, false, 3, 2, true},     {G::recentlyWorking, false, 5, 2, true},
      {G::needsInput, false, 5, 5, false},  {G::needsInput, false, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.group) << " expanded " << c.expanded
                                    << " sessions " << c.sessions);
    EXPECT_EQ(visibleSessionCount(c.group, c.sessions, c.expanded), c.rows);
    EXPECT_EQ(showsExpansionButton(c.group, c.sessions), c.button);
  }
}

TEST(TrayLayoutTest, ListHeightIsCappedByWhetherUsageCardsShow) {
  struct Case {
    int rows;
    int groups;
    bool usage;
    int height;
  };
  // The uncapped heights fit 42 per group plus 90 per row: 1 row in 3 groups is 90 + 126 = 216,
  // and in 4 groups 90 + 168 = 258. The cap is 300, or 240 when usage cards show, so 3 rows in 3
  // groups, which would come to 396, end at one of those two values. Below the cap the usage flag
  // changes nothing, as the two 216 cases show.
  const Case cases[] = {
      {0, 3, false, 126}, {1, 3, false, 216}, {1, 3, true, 216},
      {3, 3, false, 300}, {3, 3, true, 240},  {2, 4, true, 240},
      {2, 4, false, 300}, {1, 4, false, 258},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.groups << " groups, usage "
                                    << c.usage);
    EXPECT_EQ(tray_layout::listHeight(c.rows, c.groups, c.usage), c.height);
  }
}

TEST(TrayLayoutTest, CaptionsAndColours) {
  struct Case {
    SessionGroup group;
    const char* caption;
    DynamicColor color;
  };
  // The recentlyWorking group is captioned "Recent", so captions are not the enumerator names.
  // Colours are compared as palette entries, not as resolved values, so the table needs no colour
  // scheme and no UiTest fixture.
  const Case cases[] = {
      {SessionGroup::needsInput, "Needs Input", Palette::warning},
      {SessionGroup::recentlyWorking, "Recent", Palette::primaryText},
      {SessionGroup::inactive, "Inactive", Palette::secondaryText},
      {SessionGroup::working, "Working", Palette::success},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_layout::caption(c.group), QString::fromUtf8(c.caption));
    EXPECT_EQ(tray_layout::captionColor(c.group), c.color);
  }
}

TEST(TrayLayoutTest, IssueActionTable) {
  using K = BlockingIssue::Kind;
  using A = tray_layout::IssueAction::Kind;
  using S = SettingsSection;
  using C = BlockingChannel;
  struct Case {
    C channel;
    K issue;
    // Rows that give only a kind leave the section at its default, and the comparison covers the
    // whole action, so issueAction must leave it at that default too.
    tray_layout::IssueAction action;
  };
  // The channel decides the section for noRules and rulesDisabled, which is why those two kinds
  // appear once for each channel: websites leads to the websites section and apps to the apps
  // section. The extension that is merely disconnected opens Settings, while the disabled Safari
  // extension has an action of its own that also names the browsers section.
  const Case cases[] = {
      {C::websites, K::paused, {A::enableBlocking}},
      {C::apps, K::disabled, {A::enableBlocking}},
      {C::apps, K::setupRequired, {A::openOverview}},
      {C::websites, K::sessionStatusUncertain, {A::openOverview}},
      {C::apps, K::outsideWorkingHours, {A::openSettings, S::general}},
      {C::websites, K::noRules, {A::openSettings, S::websites}},
      {C::apps, K::noRules, {A::openSettings, S::apps}},
      {C::websites, K::rulesDisabled, {A::openSettings, S::websites}},
      {C::apps, K::rulesDisabled, {A::openSettings, S::apps}},
      {C::apps, K::accessibilityRequired, {A::openSettings, S::apps}},
      {C::websites, K::safariBridgeUnavailable, {A::openSettings, S::browsers}},
      {C::websites, K::browserExtensionDisconnected, {A::openSettings, S::browsers}},
      {C::websites, K::safariExtensionDisabled, {A::openExtensionSettings, S::browsers}},
  };
  for (const Case& c : cases) {
    // The enumerators are cast to int because scoped enums have no stream output; a failing row is
    // then found by its two numbers.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.channel) << " "
                                    << static_cast<int>(c.issue));
    EXPECT_EQ(tray_layout::issueAction(c.channel, c.issue), c.action);
  }
}

// Records what navigation does in two separate logs: the callbacks write to calls, and the fake
// shell keeps its own list. Order can be compared within each log but not between them. The
// callbacks capture this, so a record must stay where it was built and not be copied or moved. The
// shell is declared before navigation because members are initialised in declaration order and
// navigation is built from it.
struct NavigationRecord {
  FakeApplicationShell shell;
  std::vector<std::string> calls;
  tray_layout::TrayNavigation navigation{
      shell, [this](SettingsSection s) { calls.push_back("section " + std::to_string(int(s))); },
      [this] { calls.push_back("settings window"); }};
};

TEST(TrayLayoutTest, OpeningSettingsSelectsTheSectionAndSwitchesToRegularFirst) {
  NavigationRecord record;
  // Starting from the accessory policy makes the switch to regular a real change that the shell
  // logs.
  record.shell.policy = ActivationPolicy::accessory;
  tray_layout::openSettings(record.navigation, SettingsSection::general);
  // The section is chosen before the window is asked for, so the window comes up on the right
  // page.
  EXPECT_EQ(record.calls,
            (std::vector<std::string>{"section " + std::to_string(int(SettingsSection::general)),
                                      "settings window"}));
  // The policy change has to precede activation. For the overview below, opening the main window
  // falls between the two.
  EXPECT_EQ(record.shell.calls, (std::vector<std::string>{"policy regular", "activate"}));

  NavigationRecord overview;
  overview.shell.policy = ActivationPolicy::accessory;
  tray_layout::openOverview(overview.navigation);
  EXPECT_EQ(overview.shell.calls,
            (std::vector<std::string>{"policy regular", "open main", "activate"}));
  // Opening the overview touches neither Settings callback; its whole effect is in the shell's
  // log.
  EXPECT_TRUE(overview.calls.empty());
}

TEST(TrayLayoutTest, HandlingIssuesEnablesOrOpensTheRightPlace) {
  NavigationRecord record;
  std::vector<BlockingChannel> enabled;
  // Keeps the completion that the handler receives, so the test can inspect the state while the
  // answer is outstanding and then choose the answer itself.
  std::function<void(bool)> pendingExtension;
  tray_layout::IssueHandlers handlers{
      [&](BlockingChannel channel) { enabled.push_back(channel); },
      [&](std::function<void(bool)> done) { pendingExtension = std::move(done); }};

  tray_layout::handleIssueAction(record.navigation, handlers, BlockingChannel::apps,
                                 BlockingIssue(BlockingIssue::Kind::disabled));
  EXPECT_EQ(enabled, std::vector<BlockingChannel>{BlockingChannel::apps});
  // Enabling a channel is handled by the callback alone, with no navigation.
  EXPECT_TRUE(record.calls.empty());

  tray_layout::handleIssueAction(record.navigation, handlers, BlockingChannel::apps,
                                 BlockingIssue(BlockingIssue::Kind::noRules));
  EXPECT_EQ(record.calls.front(), "section " + std::to_string(int(SettingsSection::apps)));

  // The extension's settings: Settings opens only when the browser could not show them.
  record.calls.clear();
  tray_layout::handleIssueAction(record.navigation, handlers, BlockingChannel::websites,
                                 BlockingIssue(BlockingIssue::Kind::safariExtensionDisabled));
  // A fatal check, because calling an empty std::function would throw.
  ASSERT_TRUE(pendingExtension);
  EXPECT_TRUE(record.calls.empty());
  // The exchange empties the variable before the call, so each completion runs once and the next
  // request has to supply a new one. Here false means that Settings is not needed, and nothing is
  // logged.
  std::exchange(pendingExtension, {})(false);
  EXPECT_TRUE(record.calls.empty());
  // The first completion has been used up, so the issue is raised again to try the other answer.
  // True falls back to the browsers section of Settings.
  tray_layout::handleIssueAction(record.navigation, handlers, BlockingChannel::websites,
                                 BlockingIssue(BlockingIssue::Kind::safariExtensionDisabled));
  std::exchange(pendingExtension, {})(true);
  EXPECT_EQ(record.calls,
            (std::vector<std::string>{"section " + std::to_string(int(SettingsSection::browsers)),
                                      "settings window"}));
}

// Walks the quit confirmation through event sequences, checking the effect returned by each event
// and the state it leaves behind. Confirming returns the quit effect and keeps the confirmation
// showing, while cancel, Escape and hiding all withdraw it without an effect. A confirm that
// arrives with no question showing is ignored, so quitting takes two steps.
TEST(QuitConfirmationStateTest, Transitions) {
  using E = QuitConfirmationState::Event;
  using F = QuitConfirmationState::Effect;
  struct Step {
    E event;
    bool confirming;
    F effect;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"quit then cancel", {{E::quitPressed, true, F::none}, {E::cancelPressed, false, F::none}}},
      {"quit then escape", {{E::quitPressed, true, F::none}, {E::escapePressed, false, F::none}}},
      {"quit then confirm", {{E::quitPressed, true, F::none}, {E::confirmPressed, true, F::quit}}},
      {"hidden resets", {{E::quitPressed, true, F::none}, {E::hidden, false, F::none}}},
      {"confirm without confirmation", {{E::confirmPressed, false, F::none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each sequence runs with monitoring off and on, from a fresh state. The flag affects the note
    // alone: after quitPressed the note shows with monitoring on and stays away with it off, while
    // the effects are the same.
    for (bool monitoring : {false, true}) {
      QuitConfirmationState state(monitoring);
      EXPECT_FALSE(state.showingConfirmation());
      for (const Step& step : c.steps) {
        EXPECT_EQ(state.handle(step.event), step.effect);
        EXPECT_EQ(state.showingConfirmation(), step.confirming);
        EXPECT_EQ(state.showsMonitoringNote(), step.confirming && monitoring);
      }
    }
  }
}

class TrayQuitControlsTest : public test::UiTest {};

TEST_F(TrayQuitControlsTest, QuitAsksFirstThenCancelEscapeOrConfirm) {
  int quits = 0;
  // Not deleted here: the controls take the button in, as its visibility after they are shown
  // proves, and Qt deletes children together with their parent.
  auto* leading = new GraphiteButton(QStringLiteral("Open overview"), true);
  TrayQuitControls controls(
      leading, [&] { ++quits; }, true);
  test::showOffscreen(controls);
  EXPECT_TRUE(leading->isVisible());
  // There is no cancel button until the question is asked, so the test fetches the buttons from
  // the controls at each use instead of keeping pointers.
  EXPECT_EQ(controls.cancelButton(), nullptr);

  QTest::mouseClick(controls.quitButton(), Qt::LeftButton);
  ASSERT_TRUE(controls.showingConfirmation());
  ASSERT_NE(controls.monitoringNote(), nullptr);
  EXPECT_EQ(controls.monitoringNote()->text(),
            QStringLiteral("Session monitoring will stop. Your agents will keep running."));
  EXPECT_FALSE(leading->isVisible());
  // The first click merely asks; the callback must not have run yet.
  EXPECT_EQ(quits, 0);

  QTest::mouseClick(controls.cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(controls.showingConfirmation());
  EXPECT_TRUE(leading->isVisible());

  QTest::mouseClick(controls.quitButton(), Qt::LeftButton);
  auto* escape = controls.findChild<QShortcut*>();
  ASSERT_NE(escape, nullptr);
  EXPECT_EQ(escape->key(), QKeySequence(Qt::Key_Escape));
  // Key delivery to a shortcut depends on window focus, so the signal is raised directly. The key
  // itself is checked on the line before, and together they cover the Escape path.
  emit escape->activated();
  EXPECT_FALSE(controls.showingConfirmation());

  QTest::mouseClick(controls.quitButton(), Qt::LeftButton);
  QTest::mouseClick(controls.confirmButton(), Qt::LeftButton);
  // One call in total, so the two rounds that were cancelled did not reach the callback either.
  EXPECT_EQ(quits, 1);
}

TEST_F(TrayQuitControlsTest, SetupPanelHasNoNoteAndHidingResets) {
  // The leading widget may be null, and the final false turns the monitoring note off.
  TrayQuitControls controls(
      nullptr, [] {}, false);
  test::showOffscreen(controls);
  QTest::mouseClick(controls.quitButton(), Qt::LeftButton);
  ASSERT_TRUE(controls.showingConfirmation());
  EXPECT_EQ(controls.monitoringNote(), nullptr);

  // Hiding withdraws an open question, so a panel that is reopened starts with the plain quit
  // button and not with a confirmation left from last time.
  controls.hide();
  controls.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(controls.showingConfirmation());
  EXPECT_TRUE(controls.quitButton()->isVisible());
}

TEST_F(TrayQuitControlsTest, TheSetupPanelsQuitConfirmsWithoutTheMonitoringNote) {
  FakeApplicationShell shell;
  int quits = 0;
  // The panel receives a maker instead of finished controls and builds them itself, so the test
  // has to look them up among its children. The quit callback given to the panel must reach the
  // controls, which the count at the end confirms.
  SetupTrayView panel(
      shell, [&] { ++quits; }, TrayQuitControls::maker());
  test::showOffscreen(panel);
  auto* controls = panel.findChild<TrayQuitControls*>();
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(panel.finishButton()->isVisible());
  QTest::mouseClick(controls->quitButton(), Qt::LeftButton);
  EXPECT_EQ(controls->monitoringNote(), nullptr);
  QTest::mouseClick(controls->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(quits, 1);
}

class UpdateAvailableRowTest : public test::UiTest {};

TEST_F(UpdateAvailableRowTest, ShowsOnlyWhileAVersionIsKnown) {
  // Declared before the panel so that it is destroyed after it: the row holds a pointer to this
  // value and lives as long as the panel. It starts without a version.
  Observable<std::optional<std::string>> version;
  int shown = 0;
  QWidget panel;
  auto* layout = new QVBoxLayout(&panel);
  auto* row = new UpdateAvailableRow(&version, [&] { ++shown; });
  // The layout hands the row to the panel, which then owns it.
  layout->addWidget(row);
  test::showOffscreen(panel);
  EXPECT_FALSE(row->isVisible());

  version.set(std::string("2.1.0"));
  // No events are processed after the value is set, so the row must update its visibility within
  // the set call.
  EXPECT_TRUE(row->isVisible());
  EXPECT_EQ(row->button()->toolTip(), QStringLiteral("Open the available update"));
  QTest::mouseClick(row->button(), Qt::LeftButton);
  EXPECT_EQ(shown, 1);

  version.set(std::nullopt);
  EXPECT_FALSE(row->isVisible());

  // A null source is accepted and means that no update is ever available; the empty callback is
  // never reached.
  UpdateAvailableRow never(nullptr, {});
  EXPECT_FALSE(never.isAvailable());
}

}  // namespace
}  // namespace qm
