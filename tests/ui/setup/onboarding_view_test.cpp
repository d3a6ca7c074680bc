/*
 * Drives the seven-step setup sheet offscreen over fake services. The fixture's show() builds the
 * view from services() and a model, and the tests move it through navigation(), button clicks or
 * Return. They then read the header, the step's content, the buttons and the fakes. Timed work
 * runs only when a test calls runPending() or advance() on the scheduler, and queued Qt events are
 * delivered by processEvents(), so checks that depend on either must come after those calls.
 */
#include "ui/setup/onboarding_view.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notify/session_notification_center.h"
#include "platform/login_item_service.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "support/fake_helper_launcher.h"
#include "support/fake_process_table.h"
#include "support/fake_user_notification_center.h"
#include "support/fake_workspace.h"
#include "support/gui/website_view_model.h"
#include "ui/browsers/browser_path_texts.h"
#include "ui/browsers/chrome_settings_section.h"
#include "ui/browsers/privacy_notice.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/settings/launch_at_login_test.h"
#include "ui/settings/notification_settings_section.h"
#include "ui/settings/website_rules_editor.h"
#include "ui/setup/launch_at_login_setup_section.h"
#include "ui/setup/setup_agents_section.h"
#include "ui/setup/setup_apps_section.h"
#include "ui/setup/setup_safari_section.h"
#include "ui/setup/setup_step_header.h"
#include "ui/setup/setup_websites_section.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::showOffscreen;
using test::UiTest;

// It has the form of a Chrome extension ID: 32 letters from a to p.
constexpr const char* kExtensionID = "abcdefghijklmnopabcdefghijklmnop";

class OnboardingViewTest : public UiTest {
 protected:
  // Destroys the view before the fixture's own members, among them the scheduler and the fakes,
  // begin to go.
  void TearDown() override { view.reset(); }

  // Hands out pointers to fixture members, so the result must not outlive the fixture. Without a
  // chromeID the view acts as a build that has no extension to offer. The installManifest stub
  // does nothing and returns no value, so no test writes a manifest.
  OnboardingServices services(std::optional<std::string> chromeID = std::nullopt) {
    OnboardingServices made;
    made.readiness = &views.readiness();
    made.safari = &views.safari;
    made.notifications = &notifications;
    made.loginItems = &loginItems;
    made.chromeExtensionID = std::move(chromeID);
    made.chrome.workspace = &workspace;
    made.chrome.processes = &processes;
    made.chrome.scheduler = &scheduler;
    made.chrome.installManifest = [](const auto&) { return std::optional<std::string>(); };
    made.mobile = {.appStoreAddress = std::nullopt};
    made.scheduler = &scheduler;
    return made;
  }

  // Adds an entry to the fake workspace only, so browsers on the machine running the tests play no
  // part. The %U is the desktop entry code for a list of URLs.
  void installChrome() {
    workspace.add(ApplicationEntry{"google-chrome", "/usr/share/applications/google-chrome.desktop",
                                   "Google Chrome", "google-chrome",
                                   "/usr/bin/google-chrome-stable %U"});
  }

  // Whether the step shows a label with exactly `text`.
  static bool says(QWidget* content, std::string_view text) {
    for (auto* label : content->findChildren<QLabel*>()) {
      // isVisibleTo() asks whether the label would show if `content` did, so a hidden label does
      // not count and `content` itself need not be on screen.
      if (label->isVisibleTo(content) && label->text() == QString::fromUtf8(text)) return true;
    }
    return false;
  }

  // May be called repeatedly in one test. Each call replaces the view, so a reference from an
  // earlier call is then dead.
  OnboardingView& show(std::optional<std::string> chromeID = std::nullopt) {
    view = std::make_unique<OnboardingView>(
        *views.model, [this] { ++closes; }, services(std::move(chromeID)));
    showOffscreen(*view, OnboardingView::kSize);
    return *view;
  }

  // Sends the key straight to the view whatever has the focus, which tests the view's own key
  // handling. The test of focus after step changes goes through the focused widget instead.
  void pressReturn() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &press);
    QCoreApplication::processEvents();
  }

  // The order of these members matters: views and notifications are constructed from the scheduler
  // and its clock, and notifications also needs the defaults and the helpers, so those have to
  // come first.
  ManualScheduler scheduler;
  test::WebsiteViewModel views{scheduler, scheduler.clock()};
  test::FakeWorkspace workspace;
  test::FakeProcessTable processes;
  InMemoryLoginItem loginItems;
  InMemoryUserDefaults notificationDefaults;
  // Must stay above `notifications`, whose initialiser assigns it. Declared below, it would be set
  // back to null by its own initialiser afterwards.
  test::FakeUserNotificationCenter* desktopNotifications = nullptr;
  test::FakeHelperLauncher helpers;
  SessionNotificationCenter notifications{
      notificationDefaults, false,
      [this] {
        // A switch on and the permission not yet asked: a request is possible.
        notificationDefaults.set(SessionNotificationCenter::kNeedsInputKey, true);
        auto owned = std::make_unique<test::FakeUserNotificationCenter>();
        owned->status = NotificationAuthorization::notDetermined;
        // Ownership passes to `notifications`. This raw pointer lets tests change the status and
        // release answers later on.
        desktopNotifications = owned.get();
        return owned;
      }(),
      scheduler, scheduler.clock(), helpers};
  int closes = 0;
  std::unique_ptr<OnboardingView> view;
};

TEST_F(OnboardingViewTest, EachStepShowsItsHeadingContentAndButtons) {
  struct Case {
    SetupStep step;
    const char* line;
    const char* title;
    const char* back;  // null: none
    const char* skip;
    const char* primary;
    std::function<bool(QWidget*)> content;
  };
  const Case cases[] = {
      {SetupStep::agents, "Step 1 of 7", "Agent detection", nullptr, nullptr, "Continue",
       [](QWidget* w) { return w->findChild<SetupAgentsSection*>() != nullptr; }},
      // No Safari on Linux and no extension in this build: the step says so.
      {SetupStep::browsers, "Step 2 of 7", "Set up website blocking", "Back", nullptr, "Continue",
       [](QWidget* w) {
         return !w->findChild<SetupSafariSection*>() && !w->findChild<PrivacyNotice*>() &&
                !w->findChild<ChromeSettingsSection*>() && says(w, kNoBrowserExtensionText);
       }},
      {SetupStep::websites, "Step 3 of 7", "Your websites", "Back", nullptr, "Next",
       [](QWidget* w) { return w->findChild<SetupWebsitesSection*>() != nullptr; }},
      {SetupStep::apps, "Step 4 of 7", "Block selected apps", "Back", nullptr, "Next",
       [](QWidget* w) { return w->findChild<SetupAppsSection*>() != nullptr; }},
      {SetupStep::mobile, "Step 5 of 7", "Block apps on iPhone & iPad", "Back", "Skip", "Next",
       [](QWidget*) { return true; }},
      {SetupStep::notifications, "Step 6 of 7", "Notifications · Optional", "Back", "Skip", "Next",
       [](QWidget* w) { return w->findChild<NotificationSettingsSection*>() != nullptr; }},
      {SetupStep::startup, "Step 7 of 7", "Launch at login", "Back", nullptr, "Done",
       [](QWidget* w) { return w->findChild<LaunchAtLoginSetupSection*>() != nullptr; }},
  };
  OnboardingView& shown = show();
  EXPECT_EQ(shown.size(), OnboardingView::kSize);
  // Equal minimum and maximum sizes mean that the sheet cannot be resized.
  EXPECT_EQ(shown.minimumSize(), shown.maximumSize());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    shown.navigation().goTo(rawValue(c.step));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.header()->stepLine()->text(), QString::fromUtf8(c.line));
    EXPECT_EQ(shown.header()->title()->text(), QString::fromUtf8(c.title));
    // Raw step values count from zero: agents is 0 and shows 1, startup is 6 and shows 7.
    EXPECT_EQ(shown.header()->progress()->value(), rawValue(c.step) + 1);
    EXPECT_EQ(shown.header()->progress()->total(), 7);
    EXPECT_EQ(shown.header()->progress()->accessibleDescription(), QString::fromUtf8(c.line));
    EXPECT_TRUE(c.content(shown.stepContent()));
    // A step without a given button returns null for it, which becomes an empty string here and so
    // matches a null in the table.
    auto title = [](GraphiteButton* button) {
      return button ? button->text().toStdString() : std::string();
    };
    EXPECT_EQ(title(shown.backButton()), c.back ? c.back : "");
    EXPECT_EQ(title(shown.skipButton()), c.skip ? c.skip : "");
    EXPECT_EQ(title(shown.primaryButton()), c.primary);
    EXPECT_TRUE(shown.primaryButton()->prominent());
    // Each step starts scrolled to the top.
    EXPECT_EQ(shown.scrollArea()->verticalScrollBar()->value(), 0);
  }
}

TEST_F(OnboardingViewTest, TheProgressBarRunsFromASeventhToFull) {
  OnboardingView& shown = show();
  // The current step counts as covered, so the bar starts at 1/7 and not at zero, and the seventh
  // step, raw value 6, fills it.
  EXPECT_DOUBLE_EQ(shown.header()->progress()->fraction(), 1.0 / 7);
  shown.navigation().goTo(6);
  EXPECT_DOUBLE_EQ(shown.header()->progress()->fraction(), 1.0);
  EXPECT_EQ(shown.header()->progress()->accessibleName(), "Setup progress");
}

TEST_F(OnboardingViewTest, ReturnPressesThePrimaryButtonOnlyWhileItIsEnabled) {
  // The browser and the extension ID are both needed to make the second step wait. With either one
  // missing its button would be enabled and Return would move on.
  installChrome();
  OnboardingView& shown = show(kExtensionID);
  pressReturn();
  EXPECT_EQ(shown.navigation().step(), SetupStep::browsers);
  // Chrome is installed and its extension not connected.
  EXPECT_FALSE(shown.primaryButton()->isEnabled());
  pressReturn();
  // Runs whatever the second Return may have left waiting, so that a delayed step change would
  // show up in the check below.
  scheduler.runPending();
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.navigation().step(), SetupStep::browsers);
}

TEST_F(OnboardingViewTest, ReturnReachesThePrimaryButtonAfterEachStepChange) {
  // Keys go to the focused widget first: a focus lost with the old step's button would leave
  // Return with nothing to press.
  OnboardingView& shown = show();
  // Starts from the worst case, with the focus on a button that belongs to the step about to be
  // left.
  shown.primaryButton()->setFocus();
  for (SetupStep expected : {SetupStep::browsers, SetupStep::websites, SetupStep::apps}) {
    // The window's focusWidget() is known even when the window is not the active one, unlike the
    // application-wide focus.
    QWidget* focus = shown.window()->focusWidget();
    ASSERT_NE(focus, nullptr);
    // A key that a widget ignores travels up through its parents, so the focus has to be the view
    // or something inside it for Return to arrive. Each round uses the focus that the previous
    // step change left behind.
    ASSERT_TRUE(focus == &shown || shown.isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_Return);
    scheduler.runPending();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.navigation().step(), expected);
  }
}

TEST_F(OnboardingViewTest, TheWebsiteStepShowsTheBrowserPathThisBuildAndComputerOffer) {
  struct Case {
    const char* name;
    bool extensionID;
    bool chrome;
    bool safari;
    bool privacy;
    bool later;  // "You can continue now …"
    // False when there is something to connect: Safari, or Chrome together with an extension ID.
    // Chrome without an ID leaves nothing to wait for, so the first row can continue.
    bool canContinue;
  };
  const Case cases[] = {
      {"no extension id", false, true, false, false, false, true},
      {"an id, no browser", true, false, false, false, true, true},
      {"an id and Chrome", true, true, false, true, false, false},
      {"Safari", false, false, true, true, false, false},
      {"Safari and an id", true, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The workspace is shared by all rows, so Chrome from an earlier row has to go first. Safari
    // is likewise set or cleared for each row, before the view is built.
    workspace.remove("google-chrome");
    if (c.chrome) installChrome();
    views.safari.safari =
        c.safari ? std::optional<std::filesystem::path>("/usr/bin/safari") : std::nullopt;
    OnboardingView& shown = show(c.extensionID ? std::optional<std::string>(kExtensionID)
                                               : std::nullopt);
    shown.navigation().goTo(rawValue(SetupStep::browsers));
    scheduler.runPending();
    QCoreApplication::processEvents();
    QWidget* content = shown.stepContent();
    EXPECT_EQ(content->findChild<SetupSafariSection*>() != nullptr, c.safari);
    // The Chrome section depends on the ID alone and appears even when no browser is installed.
    EXPECT_EQ(content->findChild<ChromeSettingsSection*>() != nullptr, c.extensionID);
    auto* privacy = content->findChild<PrivacyNotice*>();
    // A notice that exists but is hidden counts the same as none.
    EXPECT_EQ(privacy && privacy->isVisibleTo(content), c.privacy);
    EXPECT_EQ(says(content, kNoBrowserExtensionText), !c.extensionID && !c.safari);
    EXPECT_EQ(says(content, kSetUpBrowserLaterText), c.later);
    EXPECT_EQ(shown.primaryButton()->isEnabled(), c.canContinue);
  }
}

TEST_F(OnboardingViewTest, ABrowserInstalledWhileTheStepShowsMakesItWaitForTheExtension) {
  OnboardingView& shown = show(kExtensionID);
  shown.navigation().goTo(rawValue(SetupStep::browsers));
  scheduler.runPending();
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown.primaryButton()->isEnabled());

  installChrome();
  // Nothing tells the step about the new browser. It finds it by looking again, so one full watch
  // interval has to pass.
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown.primaryButton()->isEnabled());
  EXPECT_TRUE(shown.stepContent()->findChild<PrivacyNotice*>()->isVisibleTo(&shown));
  EXPECT_FALSE(says(shown.stepContent(), kSetUpBrowserLaterText));
}

TEST_F(OnboardingViewTest, AHalfTypedDomainSurvivesLeavingTheWebsitesStep) {
  OnboardingView& shown = show();
  shown.navigation().goTo(rawValue(SetupStep::websites));
  QCoreApplication::processEvents();
  auto* editor = shown.stepContent()->findChild<WebsiteRulesEditor*>();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor->domainField(), "news.exam");
  shown.navigation().advance();
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.navigation().step(), SetupStep::apps);
  shown.navigation().back();
  QCoreApplication::processEvents();
  // The editor is looked up again because the old pointer may belong to content that is gone. What
  // carries the text across is the view's own domainField(), checked below as well.
  editor = shown.stepContent()->findChild<WebsiteRulesEditor*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->domainField()->text(), "news.exam");
  EXPECT_EQ(shown.domainField().domain, "news.exam");
}

TEST_F(OnboardingViewTest, TheLastStepTurnsLaunchAtLoginOnOnceAndDoneCloses) {
  OnboardingView& shown = show();
  EXPECT_EQ(loginItems.status(), LoginItemStatus::notRegistered);
  shown.navigation().goTo(rawValue(SetupStep::startup));
  // Arriving at the step is enough to register the program, with no button pressed. The attempt is
  // remembered in the navigation, which is what prevents a second one.
  EXPECT_EQ(loginItems.status(), LoginItemStatus::enabled);
  EXPECT_TRUE(shown.navigation().attemptedLoginRegistration());

  // Switched off elsewhere, then back and forth: not asked again.
  loginItems.unregisterApplication([](std::optional<std::string>) {});
  // back() goes to the notifications step and skip() returns to this one, so the last step is
  // entered a second time.
  shown.navigation().back();
  shown.navigation().skip();
  EXPECT_EQ(loginItems.status(), LoginItemStatus::notRegistered);

  EXPECT_EQ(closes, 0);
  // The close callback only counts here, so the view is still there after Done.
  shown.primaryButton()->click();
  EXPECT_EQ(closes, 1);
}

// Step 7's "Change in Startup Applications" stays where it was pressed when nothing opened: the
// failure shows under it, and the line above it keeps telling launch at login's status.
TEST_F(OnboardingViewTest, TheStartupStepsOpenFailureShowsUnderItsButton) {
  test::FakeLoginItems failing;
  failing.openError = "nothing opened";
  // Put together by hand because show() would use the fixture's login items, which are not set up
  // to fail.
  OnboardingServices made = services();
  made.loginItems = &failing;
  view = std::make_unique<OnboardingView>(*views.model, [this] { ++closes; }, std::move(made));
  showOffscreen(*view, OnboardingView::kSize);
  view->navigation().goTo(rawValue(SetupStep::startup));
  QCoreApplication::processEvents();
  auto* step = view->stepContent()->findChild<LaunchAtLoginSetupSection*>();
  ASSERT_NE(step, nullptr);
  // Gives a part's rectangle in the view's coordinates, so that widgets with different parents can
  // be compared.
  auto placed = [this](QWidget* part) {
    return QRect(part->mapTo(view.get(), QPoint(0, 0)), part->size());
  };
  GraphiteButton* button = step->settingsButton();
  ASSERT_TRUE(step->enabledLabel()->isVisible());
  const QRect before = placed(button);

  QTest::mouseClick(button, Qt::LeftButton);
  QCoreApplication::processEvents();
  // The error must take its room below the button, without pushing the button away from the
  // pointer.
  EXPECT_EQ(placed(button), before);
  ASSERT_TRUE(step->openErrorLabel()->isVisible());
  // The service's own "nothing opened" is not what the user reads: the step shows its fixed
  // sentence.
  EXPECT_EQ(step->openErrorLabel()->text(), "Could not open Startup Applications.");
  // QRect::bottom() is the last row inside the rectangle. A button at 100 with height 30 ends at
  // 129, so a label starting at 130 passes and one that overlaps does not.
  EXPECT_GT(placed(step->openErrorLabel()).top(), before.bottom());
  EXPECT_TRUE(step->enabledLabel()->isVisible());
  EXPECT_FALSE(step->errorLabel()->isVisible());
}

TEST_F(OnboardingViewTest, PollsWhileShownAndStopsWhenHidden) {
  OnboardingView& shown = show();
  EXPECT_TRUE(views.model->isStarted());
  scheduler.runPending();
  EXPECT_TRUE(shown.navigation().isPolling());
  // Polling has to stop and resume within hide() and show() themselves, as neither the scheduler
  // nor the event loop runs before the checks.
  shown.hide();
  EXPECT_FALSE(shown.navigation().isPolling());
  shown.show();
  EXPECT_TRUE(shown.navigation().isPolling());
}

TEST_F(OnboardingViewTest, ThePermissionHintShowsOnlyWhileARequestIsPossible) {
  OnboardingView& shown = show();
  shown.navigation().goTo(rawValue(SetupStep::notifications));
  // Runs pending work and releases held answers in turn, because an answer can schedule more work.
  // The work goes first, since it may be what makes the request, and the loop ends when no answer
  // is left to release.
  auto settle = [&] {
    do {
      scheduler.runPending();
    } while (desktopNotifications->releaseOne());
    QCoreApplication::processEvents();
  };
  settle();
  auto* hint = shown.stepContent()->findChild<PaletteLabel*>("setupPermissionHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), QString::fromUtf8(NotificationSettingsSection::kSetupPermissionHint));
  EXPECT_TRUE(notifications.canRequestAuthorization());
  EXPECT_TRUE(hint->isVisibleTo(&shown));

  desktopNotifications->status = NotificationAuthorization::authorized;
  // Changing the fake's status goes unnoticed until the center asks again, which this call makes
  // it do.
  notifications.refreshAuthorization([] {});
  settle();
  EXPECT_FALSE(notifications.canRequestAuthorization());
  EXPECT_FALSE(hint->isVisibleTo(&shown));
}

TEST_F(OnboardingViewTest, NextOnNotificationsAsksOnceAndMovesOnAtOnce) {
  OnboardingView& shown = show();
  shown.navigation().goTo(rawValue(SetupStep::notifications));
  // No answer is released after the click, so the request is still open while the sheet is already
  // on the next step.
  shown.primaryButton()->click();
  EXPECT_EQ(shown.navigation().step(), SetupStep::startup);
  EXPECT_TRUE(notifications.requesting());
}

}  // namespace
}  // namespace qm
