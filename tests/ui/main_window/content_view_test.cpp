/*
 * Drives the main window, the functions that bring it to the front, and the tray widgets that open
 * it or ask to quit. The window tests build a real ContentView over a test world's model, with a
 * recording shell and plain counters behind its callbacks, then read the calls, counts and model
 * state that an action left behind. Whether setup is finished lives in the model, so a test either
 * completes it before showing the window or finds the setup sheet over it. Sheets, layout and
 * deletion partly go through the event queue, which is why many checks come after processEvents.
 * Call lists are compared whole, so their order matters as much as their content.
 */
#include "ui/main_window/content_view.h"

#include <QKeyEvent>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/login_item_service.h"
#include "support/fake_application_shell.h"
#include "support/overview_world.h"
#include "ui/controls/graphite_button.h"
#include "ui/main_window/application_shell.h"
#include "ui/main_window/qt_application_shell.h"
#include "ui/overview/session_list_test.h"
#include "ui/tray/setup_tray_view.h"
#include "ui/tray/tray_quit_controls.h"
#include "ui/tray/tray_status_label.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"

namespace qm {
namespace {

using test::FakeApplicationShell;
using test::showOffscreen;
using test::UiTest;
using Calls = std::vector<std::string>;
using Status = ObservedSessionSummary::MenuBarStatus;

class ContentViewTest : public UiTest {
 protected:
  // The window's services point at fixture members and its callbacks capture `this`, so it is
  // destroyed while all of them still exist.
  void TearDown() override { view.reset(); }

  // Returns a fresh set on each call, so a test can change its copy before building a window.
  // `quit` is left unset here; a test that wants quit controls sets it and builds the window
  // itself instead of calling show(). The pointers lead to fixture members, which have to outlive
  // every window made with them.
  ContentViewServices services() {
    ContentViewServices made{.overview = world.viewServices()};
    made.setup.loginItems = &loginItems;
    made.setup.chromeExtensionID = std::nullopt;
    made.setup.mobile = {.appStoreAddress = std::nullopt};
    made.setup.scheduler = &world.scheduler();
    made.availableVersion = &availableVersion;
    // These callbacks just count, so a test can tell one call from two and nothing is really
    // opened.
    made.checkForUpdates = [this] { ++updateChecks; };
    made.openSettings = [this] { ++settingsOpened; };
    return made;
  }

  // Builds the new window before the assignment destroys the one held earlier, so a second call
  // would invalidate references from the first. The returned reference is valid until `view` is
  // reset.
  ContentView& show() {
    view = std::make_unique<ContentView>(world.model(), shell, services());
    showOffscreen(*view, ContentView::kMinimumSize);
    return *view;
  }

  // A fixed start date keeps session ages independent of the clock of the machine running the
  // tests.
  test::OverviewWorld world{Date::fromSecondsSince1970(1700000000.0)};
  FakeApplicationShell shell;
  InMemoryLoginItem loginItems;
  Observable<std::optional<std::string>> availableVersion;
  int updateChecks = 0;
  int settingsOpened = 0;
  // Declared last, so it would also be destroyed first if TearDown had not emptied it.
  std::unique_ptr<ContentView> view;
};

TEST_F(ContentViewTest, UnfinishedSetupPresentsTheSheetWithTheTaskBarEntryAndActivation) {
  // Starting as an accessory makes the change to a regular app appear in the call list. With the
  // fake's default policy no such call is recorded, as the tray label's expected lists further
  // down show.
  shell.policy = ActivationPolicy::accessory;
  ContentView& shown = show();
  EXPECT_EQ(shown.objectName(), "main");
  EXPECT_EQ(shown.minimumSize(), ContentView::kMinimumSize);
  EXPECT_TRUE(shown.showingSetup());
  ASSERT_NE(shown.setupSheet(), nullptr);
  EXPECT_TRUE(shown.setupSheet()->isVisible());
  EXPECT_EQ(shown.setupSheet()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(shown.setupSheet()->size(), OnboardingView::kSize);
  EXPECT_EQ(shown.setupSheet()->onboarding()->navigation().step(), SetupStep::agents);
  EXPECT_EQ(shell.calls, (Calls{"policy regular", "activate"}));
}

// Tries three ways out of the sheet: the key, the dialog's reject() and a close request. Each must
// leave the sheet open and setup unfinished, since closing it early would drop the user into a
// dashboard that is not set up.
TEST_F(ContentViewTest, EscapeAndTheTitleBarDoNotCloseTheSheet) {
  ContentView& shown = show();
  SetupSheet* sheet = shown.setupSheet();
  ASSERT_NE(sheet, nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // The key goes to the sheet's content, where the focus would be; Qt passes a key press that a
  // widget does not accept on to its parents, and so to the dialog.
  QCoreApplication::sendEvent(sheet->onboarding(), &escape);
  // QDialog answers Escape with reject(), so calling it directly tests the sheet's own refusal
  // even if a child had swallowed the key.
  sheet->reject();
  // close() returns false when the widget ignored the close event.
  EXPECT_FALSE(sheet->close());
  // Gives a hide or close that was merely queued the chance to happen before the sheet is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(world.model().isSetupComplete());
}

TEST_F(ContentViewTest, DoneCompletesSetupAndTheReopenedWindowShowsOnlyTheDashboard) {
  ContentView& shown = show();
  OnboardingView* onboarding = shown.setupSheet()->onboarding();
  // Jumps straight to the step whose primary button completes setup, without walking through the
  // steps between.
  onboarding->navigation().goTo(rawValue(SetupStep::startup));
  onboarding->primaryButton()->click();
  // The sheet is taken down through the event loop. Afterwards setupSheet() is null and
  // `onboarding` must not be used again.
  QCoreApplication::processEvents();
  EXPECT_TRUE(world.model().isSetupComplete());
  EXPECT_FALSE(shown.showingSetup());
  EXPECT_EQ(shown.setupSheet(), nullptr);

  shown.hide();
  // Forgets the calls of the first showing, so the empty list below proves that reopening with
  // setup done neither changes the policy nor activates the app.
  shell.calls.clear();
  shown.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown.showingSetup());
  EXPECT_EQ(shown.setupSheet(), nullptr);
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(ContentViewTest, ClosingTheWindowKeepsSetupUnfinishedAndTheNextOpeningStartsAfresh) {
  ContentView& shown = show();
  // Moves off the first step on purpose: if the position survived the hide, the new sheet would
  // open on `apps` and not on `agents`.
  shown.setupSheet()->onboarding()->navigation().goTo(rawValue(SetupStep::apps));
  shown.hide();
  QCoreApplication::processEvents();
  // Hiding the window discards the sheet entirely, so the next showing has to build another one
  // with a navigation of its own.
  EXPECT_EQ(shown.setupSheet(), nullptr);
  EXPECT_FALSE(world.model().isSetupComplete());

  shown.show();
  QCoreApplication::processEvents();
  ASSERT_NE(shown.setupSheet(), nullptr);
  EXPECT_EQ(shown.setupSheet()->onboarding()->navigation().step(), SetupStep::agents);
}

// Where no tray holds the quit controls, the window and its setup sheet carry them; Ctrl+Q
// (`askToQuit`) asks in the sheet while it is shown, else in the window.
TEST_F(ContentViewTest, WithAQuitActionTheWindowAndItsSheetCarryTheQuitControls) {
  int quits = 0;
  // show() would build a window without a quit action, so this test assembles its own from the
  // same services.
  ContentViewServices made = services();
  made.quit = [&] { ++quits; };
  view = std::make_unique<ContentView>(world.model(), shell, std::move(made));
  showOffscreen(*view, ContentView::kMinimumSize);
  ASSERT_NE(view->quitControls(), nullptr);
  ASSERT_NE(view->setupSheet(), nullptr);
  TrayQuitControls* sheetQuit = view->setupSheet()->quitControls();
  ASSERT_NE(sheetQuit, nullptr);

  // The result tells whether there was anything to ask with; which of the two confirmations opened
  // is checked separately, because both sets of controls exist at this point.
  ASSERT_TRUE(view->askToQuit());
  EXPECT_TRUE(sheetQuit->showingConfirmation());
  EXPECT_FALSE(view->quitControls()->showingConfirmation());
  // The setup's confirmation, as in the tray's setup panel, has no note on monitoring.
  EXPECT_EQ(sheetQuit->monitoringNote(), nullptr);
  sheetQuit->confirmButton()->click();
  EXPECT_EQ(quits, 1);

  // Completing setup in the model and reopening the window leaves it without a sheet, so the next
  // request has to fall to the window's own controls.
  world.model().completeSetup();
  view->hide();
  view->show();
  QCoreApplication::processEvents();
  ASSERT_EQ(view->setupSheet(), nullptr);
  ASSERT_TRUE(view->askToQuit());
  ASSERT_TRUE(view->quitControls()->showingConfirmation());
  // The window's confirmation carries the monitoring note that the sheet's one leaves out.
  EXPECT_NE(view->quitControls()->monitoringNote(), nullptr);
  view->quitControls()->cancelButton()->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->quitControls()->showingConfirmation());
  // Still the single quit confirmed in the sheet: cancelling must not run the action.
  EXPECT_EQ(quits, 1);
}

// Without a tray the window's quit row and its setup sheet's ask the same way from the keyboard:
// Ctrl+Q, or Space on "Quit", leaves the focus on the confirmation's "Cancel", whatever had it.
TEST_F(ContentViewTest, TheQuitConfirmationTakesTheKeyboardOnItsCancel) {
  // With a session listed, the dashboard has a row with buttons of its own, so there are more
  // places where the focus could wrongly stay.
  world.deliver({test::listedSession("claude:work", SessionStatus::working)});
  // The window, with the keyboard.
  auto showActive = [this] {
    // Used instead of showOffscreen because QApplication::focusWidget() needs an active window.
    // Each call replaces the window of the call before, so pointers into the old one are dead
    // afterwards.
    ContentViewServices made = services();
    made.quit = [] {};
    view = std::make_unique<ContentView>(world.model(), shell, std::move(made));
    view->resize(ContentView::kMinimumSize);
    view->show();
    view->activateWindow();
    // Returns false on a timeout, which the caller turns into a skip the first time and a failure
    // the second.
    const bool active = QTest::qWaitForWindowActive(view.get());
    world.scheduler().runPending();
    QCoreApplication::processEvents();
    return active;
  };
  // Puts the class of the focused widget into failure messages; a null focus, as when no window is
  // active, reads "nothing".
  auto focusName = [] {
    QWidget* focus = QApplication::focusWidget();
    return std::string(focus ? focus->metaObject()->className() : "nothing");
  };
  if (!showActive()) GTEST_SKIP() << "this platform does not activate windows";

  // The setup sheet, once shown over the window, asks on Ctrl+Q.
  SetupSheet* sheet = view->setupSheet();
  ASSERT_NE(sheet, nullptr);
  // The sheet opens as a window of its own after the main one, so its activation is waited for
  // separately.
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  ASSERT_TRUE(view->askToQuit());
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  EXPECT_EQ(QApplication::focusWidget(), sheet->quitControls()->cancelButton()) << focusName();

  // The window, its setup done.
  world.model().completeSetup();
  // An assertion and no longer a skip: the first round has shown that this platform does activate
  // windows.
  ASSERT_TRUE(showActive());
  ASSERT_EQ(view->setupSheet(), nullptr);
  TrayQuitControls* controls = view->quitControls();
  controls->quitButton()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), controls->quitButton());
  // Space presses whichever button has the focus, so the same key first opens the confirmation on
  // "Quit" and then dismisses it on "Cancel".
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(controls->showingConfirmation());
  EXPECT_EQ(QApplication::focusWidget(), controls->cancelButton()) << focusName();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_FALSE(controls->showingConfirmation());
  // Dismissing returns the focus to "Quit", so a keyboard user is not left without a position in
  // the window.
  EXPECT_EQ(QApplication::focusWidget(), controls->quitButton()) << focusName();

  // Starts from a control outside the quit row, to show that the focus moves to "Cancel" even when
  // "Quit" did not have it.
  view->settingsButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(view->askToQuit());
  EXPECT_EQ(QApplication::focusWidget(), controls->cancelButton()) << focusName();
}

// Ctrl+Q while the window is just being shown: the sheet, still waiting for the window's first
// exposure, asks, since it then opens window-modal over the window's own controls.
TEST_F(ContentViewTest, ASheetWaitingForItsWindowAsksToQuit) {
  ContentViewServices made = services();
  made.quit = [] {};
  view = std::make_unique<ContentView>(world.model(), shell, std::move(made));
  view->resize(ContentView::kMinimumSize);
  // No event may be processed from here to the last check. The sheet already exists but is not
  // visible yet, and running the event loop could open it and end the state under test.
  view->show();
  ASSERT_NE(view->setupSheet(), nullptr);
  ASSERT_FALSE(view->setupSheet()->isVisible()) << "the sheet waits for the window";
  TrayQuitControls* sheetQuit = view->setupSheet()->quitControls();
  ASSERT_NE(sheetQuit, nullptr);

  ASSERT_TRUE(view->askToQuit());
  EXPECT_TRUE(sheetQuit->showingConfirmation());
  EXPECT_FALSE(view->quitControls()->showingConfirmation());
}

// A panel has one primary button, also while it asks whether to quit: in the tray's panels the
// confirmation's "Cancel" takes the place of the hidden leading button; in the setup sheet the
// setup's own button stays primary above the confirmation.
TEST_F(ContentViewTest, EveryQuitConfirmationLeavesOnePrimaryButton) {
  struct Case {
    const char* name;
    std::vector<std::string> plain;       // primary buttons before "Quit" is pressed
    std::vector<std::string> confirming;  // and while the confirmation shows
  };
  // Compares the visible primary buttons before and while asking. An ASSERT returns from this
  // lambda alone, so a failing case does not keep the later ones from running. `window` and
  // `controls` may be the same object, as in the first case.
  auto check = [](const Case& c, QWidget& window, TrayQuitControls& controls) {
    EXPECT_EQ(test::shownPrimaryButtons(window), c.plain) << c.name;
    controls.askForConfirmation();
    QCoreApplication::processEvents();
    ASSERT_TRUE(controls.showingConfirmation()) << c.name;
    EXPECT_EQ(test::shownPrimaryButtons(window), c.confirming) << c.name;
  };

  {
    auto* leading = new GraphiteButton(QStringLiteral("Open Overview"), true);
    TrayQuitControls panel(leading, [] {}, true);
    showOffscreen(panel);
    check({"tray panel", {"Open Overview"}, {"Cancel"}}, panel, panel);
  }
  {
    SetupTrayView panel(shell, [] {}, TrayQuitControls::maker());
    showOffscreen(panel);
    // The setup panel creates its quit controls through the maker it was given, so they are looked
    // up by type.
    auto* controls = panel.findChild<TrayQuitControls*>();
    ASSERT_NE(controls, nullptr);
    check({"tray setup panel", {"Finish Setup"}, {"Cancel"}}, panel, *controls);
  }
  // Takes two different steps, because the setup's primary button belongs to the current step.
  for (SetupStep step : {SetupStep::agents, SetupStep::startup}) {
    ContentViewServices made = services();
    made.quit = [] {};
    view = std::make_unique<ContentView>(world.model(), shell, std::move(made));
    showOffscreen(*view, ContentView::kMinimumSize);
    SetupSheet* sheet = view->setupSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->onboarding()->navigation().goTo(rawValue(step));
    QCoreApplication::processEvents();
    // Read after the step change, so the expected text is that of the step on screen. It stands in
    // both lists: here, unlike in the tray panels, "Cancel" must not count as primary.
    const std::string primary = sheet->onboarding()->primaryButton()->text().toStdString();
    check({"setup sheet", {primary}, {primary}}, *sheet, *sheet->quitControls());
  }
}

TEST_F(ContentViewTest, WithoutAQuitActionNeitherCarriesQuitControls) {
  ContentView& shown = show();
  EXPECT_EQ(shown.quitControls(), nullptr);
  // Makes sure a sheet is there, so that its missing controls are a result and not a side effect
  // of finished setup.
  ASSERT_NE(shown.setupSheet(), nullptr);
  EXPECT_EQ(shown.setupSheet()->quitControls(), nullptr);
  EXPECT_FALSE(shown.askToQuit());
}

TEST_F(ContentViewTest, TheToolbarShowsUpdateAvailableBeforeSettingsOnlyWhileAVersionIsKnown) {
  // With setup complete no window-modal sheet covers the toolbar.
  world.model().completeSetup();
  ContentView& shown = show();
  // Without a known version the button is absent, not merely hidden, so callers have to check for
  // null.
  EXPECT_EQ(shown.updateButton(), nullptr);
  EXPECT_EQ(shown.settingsButton()->text(), "Settings");
  EXPECT_EQ(shown.settingsButton()->symbol(), "gearshape");
  EXPECT_EQ(shown.settingsButton()->toolTip(), "Settings (Ctrl+,)");

  availableVersion.set("2.1");
  ASSERT_NE(shown.updateButton(), nullptr);
  EXPECT_EQ(shown.updateButton()->text(), "Update Available");
  EXPECT_EQ(shown.updateButton()->symbol(), "arrow.down.circle");
  EXPECT_EQ(shown.updateButton()->toolTip(), "Open the available update");
  // The button exists as soon as the version is set, but its position is settled by a layout pass,
  // which needs the event loop.
  QCoreApplication::processEvents();
  EXPECT_LT(shown.updateButton()->x(), shown.settingsButton()->x());

  shell.calls.clear();
  shown.updateButton()->click();
  EXPECT_EQ(shell.calls, (Calls{"activate"}));
  EXPECT_EQ(updateChecks, 1);

  // Withdrawing the version removes the button again, so a pointer kept from before must not be
  // used.
  availableVersion.set(std::nullopt);
  EXPECT_EQ(shown.updateButton(), nullptr);
}

TEST_F(ContentViewTest, TheSettingsButtonAndCtrlCommaOpenSettings) {
  world.model().completeSetup();
  ContentView& shown = show();
  shown.settingsButton()->click();
  EXPECT_EQ(settingsOpened, 1);
  // findChild returns the first match, so the key is verified before the shortcut is used.
  auto* shortcut = shown.findChild<QShortcut*>();
  ASSERT_NE(shortcut, nullptr);
  EXPECT_EQ(shortcut->key(), QKeySequence(QStringLiteral("Ctrl+,")));
  // Emits the signal directly, since a real key press reaches a shortcut only in an active window.
  emit shortcut->activated();
  EXPECT_EQ(settingsOpened, 2);
}

TEST(ApplicationShellTest, BringingTheMainWindowToFront) {
  // The three flags set the fake's state before the call; `calls` is the exact sequence expected
  // from it.
  struct Case {
    const char* name;
    bool window;
    bool minimized;
    bool active;
    Calls calls;
  };
  // A window is always focused, after being restored if it was minimized. Raising it and asking
  // for attention follow only where the app is still not active: window true, minimized false,
  // active false gives focus, raise, attention.
  const Case cases[] = {
      {"no main window", false, false, false, {}},
      {"active", true, false, true, {"focus"}},
      {"minimized", true, true, true, {"restore", "focus"}},
      {"another app keeps the focus", true, false, false, {"focus", "raise", "attention"}},
  };
  for (const Case& c : cases) {
    FakeApplicationShell shell;
    shell.windowExists = c.window;
    shell.minimized = c.minimized;
    shell.active = c.active;
    bringMainWindowToFront(shell);
    EXPECT_EQ(shell.calls, c.calls) << c.name;
  }
}

TEST(ApplicationShellTest, AnOverviewRequestOpensActivatesReopensThenBringsToFront) {
  FakeApplicationShell shell;
  shell.policy = ActivationPolicy::accessory;
  // Without a request the function does nothing at all, so it does not even unhide the app.
  showOverview(shell, std::nullopt);
  EXPECT_TRUE(shell.calls.empty());

  showOverview(shell, Uuid::random());
  EXPECT_EQ(shell.calls,
            (Calls{"unhide", "policy regular", "open main", "activate", "reopen"}));
  // The fake holds the reopening back until finishReopen(), which shows that "focus" waits for it
  // and does not follow "reopen" at once.
  shell.calls.clear();
  shell.finishReopen();
  EXPECT_EQ(shell.calls, (Calls{"focus"}));
}

TEST_F(ContentViewTest, TheDesktopShellMakesOneMainWindowAndReusesIt) {
  world.model().completeSetup();
  int made = 0;
  // The factory counts its runs, which is how the test tells a reused window from a new one. The
  // windows get the fake shell, so their own shell calls do not reach the desktop shell under
  // test.
  QtApplicationShell desktop([&]() -> QWidget* {
    ++made;
    auto* window = new ContentView(world.model(), shell, services());
    // Qt treats such a window as visible without putting it on the screen.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    // Closing then deletes the window, and the desktop shell has to notice that instead of keeping
    // a dangling pointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
  });
  EXPECT_FALSE(desktop.hasMainWindow());
  bringMainWindowToFront(desktop);  // nothing to bring
  EXPECT_EQ(made, 0);

  showMainWindow(desktop);
  ASSERT_TRUE(desktop.hasMainWindow());
  QWidget* window = desktop.mainWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(desktop.activationPolicy(), ActivationPolicy::regular);

  window->showMinimized();
  QCoreApplication::processEvents();
  // A request while the window is minimized must restore that same window: the factory count stays
  // at 1 and the pointer is unchanged.
  showOverview(desktop, Uuid::random());
  QCoreApplication::processEvents();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(desktop.mainWindow(), window);
  EXPECT_FALSE(desktop.isMainWindowMinimized());

  window->close();
  QCoreApplication::processEvents();
  // processEvents() does not by itself carry out deletions posted with deleteLater, so they are
  // delivered explicitly. `window` is dangling from here on.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(desktop.hasMainWindow());
  showMainWindow(desktop);
  EXPECT_EQ(made, 2);
  // The second window was never closed, so nothing else deletes it; it has to go before the
  // fixture its services point into.
  delete desktop.mainWindow();
}

// Needs no TearDown: the tests keep their labels and panels as locals, which are gone before the
// world and the shell are.
class TrayStatusLabelTest : public UiTest {
 protected:
  test::OverviewWorld world{Date::fromSecondsSince1970(1700000000.0)};
  FakeApplicationShell shell;
};

TEST_F(TrayStatusLabelTest, ReadsTheNameAndTitleAndShowsTheTitleAsTooltip) {
  // The texts are the same for each status; just the accessibility label puts the app's name in
  // front, as the icon alone does not say whose it is.
  for (Status status : {Status::inactive, Status::paused, Status::blocked, Status::idle,
                        Status::working, Status::needsInput}) {
    const auto content = TrayStatusLabel::content({status, "Agents working"});
    EXPECT_EQ(content.status, status);
    EXPECT_EQ(content.accessibilityLabel, "Quillmere: Agents working");
    EXPECT_EQ(content.toolTip, "Agents working");
  }
  TrayStatusLabel label(world.model(), shell);
  EXPECT_EQ(label.shown(), TrayStatusLabel::content(world.model().menuBarLabel()));
  EXPECT_FALSE(label.icon().isNull());
}

TEST_F(TrayStatusLabelTest, EveryNewOverviewRequestShowsTheMainWindow) {
  TrayStatusLabel label(world.model(), shell);
  // No request yet: nothing at creation.
  EXPECT_TRUE(shell.calls.empty());

  // A session that never appears ends in an overview request with the error.
  world.model().revealSession("claude:gone");
  // One second past the wait limit, in the scheduler's own time, so the test does not really wait.
  world.scheduler().advance(AppModel::kRevealWaitSeconds + 1);
  ASSERT_TRUE(world.model().overviewRequest().has_value());
  EXPECT_EQ(shell.calls, (Calls{"unhide", "open main", "activate", "reopen"}));
  shell.finishReopen();
  EXPECT_EQ(shell.calls.back(), "focus");

  // A label made later honours the pending request once.
  shell.calls.clear();
  // The request stays in the model after the first label has acted on it, and the new label acts
  // on it during construction. One set of calls also shows that the first label, still alive, does
  // not answer it again.
  TrayStatusLabel later(world.model(), shell);
  EXPECT_EQ(shell.calls, (Calls{"unhide", "open main", "activate", "reopen"}));
}

TEST_F(TrayStatusLabelTest, TheSetupPanelsFinishSetupOpensTheMainWindow) {
  std::vector<bool> monitoringFlags;
  QWidget* leading = nullptr;
  int quits = 0;
  // Stands in for the tray's quit controls to record what the panel hands over: its leading
  // button, the quit action and the monitoring flag.
  SetupTrayView panel(
      shell, [&] { ++quits; },
      [&](QWidget* lead, std::function<void()> quit, bool monitoringEnabled) {
        leading = lead;
        monitoringFlags.push_back(monitoringEnabled);
        auto* row = new QWidget;
        auto* quitButton = new GraphiteButton(QStringLiteral("Quit"), false, row);
        QObject::connect(quitButton, &QAbstractButton::clicked, row, quit);
        // The row becomes parent of both buttons, so the leading one lives and dies with the row
        // the maker returns.
        lead->setParent(row);
        return row;
      });
  showOffscreen(panel);
  EXPECT_EQ(panel.width(), SetupTrayView::kWidth);
  EXPECT_TRUE(test::showsText(panel, "Quillmere"));
  EXPECT_TRUE(test::showsText(panel, "Finish setup to start blocking."));
  EXPECT_EQ(leading, panel.finishButton());
  // One entry, false: the maker ran a single time, and without monitoring, which has not started
  // before setup is done.
  EXPECT_EQ(monitoringFlags, std::vector<bool>{false});
  EXPECT_EQ(panel.finishButton()->text(), "Finish Setup");
  EXPECT_TRUE(panel.finishButton()->prominent());

  shell.policy = ActivationPolicy::accessory;
  panel.finishButton()->click();
  // Shorter than an overview request: there is no "unhide" and no "reopen".
  EXPECT_EQ(shell.calls, (Calls{"policy regular", "open main", "activate"}));
  test::findButton(panel, "Quit")->click();
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace qm
