/*
 * Tests the settings view from its section names up to its window. Plain tests first pin the
 * section tables and the sidebar's rules; a shared fixture then builds a real view over fake
 * services and drives it through one selection object, which the sidebar writes and the view
 * follows. Changes take effect through scheduled work and posted events, so a test settles after a
 * change before it looks at the page. Later tests cover the window that owns the view, and finally
 * pictures rendered by a separate gallery program.
 */
#include "ui/settings/settings_view.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "companion/companion_host.h"
#include "notify/session_notification_center.h"
#include "platform/login_item_service.h"
#include "platform/manual_scheduler.h"
#include "support/fake_helper_launcher.h"
#include "support/fake_peripheral_manager.h"
#include "support/fake_process_table.h"
#include "support/fake_secret_store.h"
#include "support/fake_user_notification_center.h"
#include "support/fake_workspace.h"
#include "support/gui/website_view_model.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "ui/blocking/blocking_control.h"
#include "ui/browsers/browser_path_texts.h"
#include "ui/browsers/browser_settings_heading.h"
#include "ui/browsers/chrome_settings_section.h"
#include "ui/browsers/privacy_notice.h"
#include "ui/browsers/safari_settings_section.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/companion/companion_test_sheet.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/companion/rename_companion_device_sheet.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbols.h"
#include "ui/settings/app_blocking_settings_section.h"
#include "ui/settings/companion_devices_settings.h"
#include "ui/settings/general_settings_section.h"
#include "ui/settings/notification_settings_section.h"
#include "ui/settings/website_rules_editor.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"

namespace qm {
namespace {

using test::showOffscreen;
using test::UiTest;

// Has the form of a Chrome extension id, 32 letters from a to p, in contrast to the malformed
// "not-an-id" used below.
constexpr const char* kExtensionID = "abcdefghijklmnopabcdefghijklmnop";

// The raw value is the text that converts to and from a section, and it can differ from the title:
// the Browsers page has the raw value "safari". A new section needs a row here, at its place in
// the sidebar.
TEST(SettingsSectionTest, SidebarOrderRawValuesTitlesAndSymbols) {
  struct Case {
    SettingsSection section;
    const char* raw;
    const char* title;
    const char* symbol;
  };
  const Case cases[] = {
      {SettingsSection::general, "general", "General", "gearshape"},
      {SettingsSection::notifications, "notifications", "Notifications", "bell"},
      {SettingsSection::browsers, "safari", "Browsers", "safari"},
      {SettingsSection::websites, "websites", "Websites", "globe"},
      {SettingsSection::apps, "apps", "Apps", "macwindow"},
      {SettingsSection::devices, "devices", "Devices", "ipad.landscape.and.iphone"},
  };
  // Has to stop the test when it fails, because the loop uses one index for both lists and would
  // read past the shorter one.
  ASSERT_EQ(kAllSettingsSections.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(kAllSettingsSections[i], c.section) << c.raw;
    EXPECT_EQ(toString(c.section), c.raw);
    EXPECT_EQ(settingsSectionFromString(c.raw), c.section);
    EXPECT_EQ(settingsSectionTitle(c.section), c.title);
    EXPECT_EQ(settingsSectionSymbol(c.section), c.symbol);
    // Ties the name to the symbol table, so that a misspelt symbol fails here instead of leaving a
    // row without its picture.
    EXPECT_NE(symbolDefinition(c.symbol), nullptr) << c.symbol;
  }
}

// Matching is exact in case and spacing. "browsers" is refused although a section has that title,
// since its raw value is "safari".
TEST(SettingsSectionTest, AnyOtherTextNamesNoSection) {
  for (const char* text : {"", "General", "safari ", " apps", "browsers", "device", "website"}) {
    EXPECT_EQ(settingsSectionFromString(text), std::nullopt) << text;
  }
}

// Runs with the extension id unset, well formed and malformed, as the title must depend on none of
// these.
TEST(SettingsSectionTest, TheBrowsersPageIsTitledBrowsersInEveryBuild) {
  for (std::optional<std::string> configured :
       {std::optional<std::string>(), std::optional<std::string>(kExtensionID),
        std::optional<std::string>("not-an-id")}) {
    test::ScopedEnvironment id("QUILLMERE_CHROME_EXTENSION_ID", configured);
    EXPECT_EQ(settingsSectionTitle(SettingsSection::browsers), "Browsers")
        << configured.value_or("(unset)");
  }
}

// A step past either end returns the section it started from instead of wrapping round: -1 from
// the first stays on the first, and 1 from the last stays on the last.
TEST(SettingsSidebarTest, NeighboursStopAtEitherEnd) {
  EXPECT_EQ(SettingsSidebar::neighbour(SettingsSection::general, 1),
            SettingsSection::notifications);
  EXPECT_EQ(SettingsSidebar::neighbour(SettingsSection::websites, -1), SettingsSection::browsers);
  EXPECT_EQ(SettingsSidebar::neighbour(SettingsSection::general, -1), SettingsSection::general);
  EXPECT_EQ(SettingsSidebar::neighbour(SettingsSection::devices, 1), SettingsSection::devices);
}

// Selection outranks hovering: a row that is both gets the same link tint as one that is only
// selected. An empty result means that no tile is painted.
TEST_F(UiTest, SidebarTileIsTintedWhenSelectedElseWhileHovered) {
  EXPECT_EQ(SettingsSidebarRow::tileColor(true, false), withOpacity(Palette::link(), 0.16));
  EXPECT_EQ(SettingsSidebarRow::tileColor(true, true), withOpacity(Palette::link(), 0.16));
  EXPECT_EQ(SettingsSidebarRow::tileColor(false, true), withOpacity(Palette::border(), 0.4));
  EXPECT_EQ(SettingsSidebarRow::tileColor(false, false), std::nullopt);
}

// Holds the fakes that a settings view runs on. Members are built in the order they are declared
// and destroyed in reverse, so whatever is passed to another member, above all the scheduler, must
// stay declared before it.
class SettingsViewTest : public UiTest {
 protected:
  // Mostly hands out pointers to the fixture's own members, so a view made from the result must
  // not outlive the fixture. Tests change the fakes directly, before or after the view is made.
  SettingsViewServices services() {
    SettingsViewServices made;
    made.loginItems = &loginItems;
    made.websiteAddress = std::nullopt;
    made.workspace = &workspace;
    made.readiness = &views.readiness();
    made.safari = &views.safari;
    made.chrome.workspace = &workspace;
    made.chrome.processes = &processes;
    made.chrome.scheduler = &scheduler;
    // Stands in for the manifest installer and writes nothing to disk.
    made.chrome.installManifest = [](const auto&) { return std::optional<std::string>(); };
    made.notifications = &notifications;
    made.companion = &companion;
    // Answers within the call, with no icon, so no lookup is left pending when a test ends.
    made.websiteIcons = [](const std::string&, auto done) { done(std::nullopt); };
    made.appCatalog = [](const auto&, const auto&) { return std::vector<InstalledApplication>(); };
    made.scheduler = &scheduler;
    return made;
  }

  // Sets the selection before building the view, so that the view opens on the wanted page rather
  // than switching to it. The caller owns the view, and it goes away at the end of the test body,
  // before the services it uses.
  std::unique_ptr<SettingsView> make(SettingsSection section) {
    selection.set(section);
    auto view = std::make_unique<SettingsView>(*views.model, selection, services());
    showOffscreen(*view, SettingsView::kSize);
    settle();
    return view;
  }

  // The view in a window of its own that has the keyboard, as the user's settings window.
  std::unique_ptr<SettingsView> makeActive(SettingsSection section) {
    selection.set(section);
    auto view = std::make_unique<SettingsView>(*views.model, selection, services());
    view->show();
    view->activateWindow();
    // The fatal ASSERT macros work only in functions returning void, so this one merely records
    // the failure. A caller that depends on the keyboard has to assert that the window is active
    // itself.
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    settle();
    return view;
  }

  // Brings the view up to date with a change. Due scheduler work runs first because it may post
  // events, which are then delivered. processEvents() leaves out deferred deletions, so these are
  // sent explicitly, for all objects as the receiver is null; without that step, objects given to
  // deleteLater() would still turn up in searches of the widget tree.
  void settle() {
    scheduler.runPending();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Gives null when the shown page is of another class, so a null check on the result also tests
  // which page is up.
  template <class Page>
  static Page* pageAs(const SettingsView& view) {
    return qobject_cast<Page*>(view.page());
  }

  // Starts the fixture's tests without a Chrome extension id, whatever the surrounding environment
  // holds. Tests that need one put a second override on top in their own scope.
  test::ScopedEnvironment extensionID{"QUILLMERE_CHROME_EXTENSION_ID", std::nullopt};
  ManualScheduler scheduler;
  test::WebsiteViewModel views{scheduler, scheduler.clock(),
                               std::vector<WebsiteRule>{{"video.example", true}}};
  SettingsSelection selection{SettingsSection::general};
  test::FakeWorkspace workspace;
  test::FakeProcessTable processes;
  InMemoryLoginItem loginItems;
  InMemoryUserDefaults serviceDefaults;
  test::FakeHelperLauncher helpers;
  // Lets tests reach the fake after its ownership has passed to the notification centre. It must
  // stay declared before that member, whose initialiser fills it in: declared later, its own null
  // initialiser would run afterwards and wipe the pointer.
  test::FakeUserNotificationCenter* desktopNotifications = nullptr;
  SessionNotificationCenter notifications{serviceDefaults, false,
                                          [this] {
                                            auto owned =
                                                std::make_unique<test::FakeUserNotificationCenter>();
                                            desktopNotifications = owned.get();
                                            return owned;
                                          }(),
                                          scheduler, scheduler.clock(), helpers};
  test::FakeSecretStore secrets;
  test::FakePeripheralManagers managers;
  // Shares its defaults store with the notification centre above, so settings written by either
  // land in the same place.
  CompanionHost companion{serviceDefaults, true, scheduler.clock(), scheduler, secrets,
                          managers.factory(),
                          [] { return std::optional<std::string>("Workstation"); }};
};

TEST_F(SettingsViewTest, OpensAtItsFixedSizeOnTheSelectedPageWithItsRowFocused) {
  auto view = make(SettingsSection::websites);
  EXPECT_EQ(view->size(), QSize(780, 540));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(view->minimumSize(), view->maximumSize());
  EXPECT_EQ(view->shownSection(), SettingsSection::websites);
  EXPECT_EQ(view->titleLabel()->text(), "Websites");
  EXPECT_NE(view->page()->findChild<WebsiteRulesEditor*>(), nullptr);
  EXPECT_NE(view->page()->findChild<SettingsBlockingControls*>(), nullptr);
  EXPECT_EQ(view->sidebar()->width(), SettingsSidebar::kWidth);
  // Compares each row with the expected state, which catches a second selected row as well as a
  // missing one.
  for (SettingsSidebarRow* row : view->sidebar()->rows()) {
    EXPECT_EQ(row->selected(), row->section() == SettingsSection::websites);
  }
  // QWidget::focusWidget() reports the child last given the focus within this view, even if the
  // window is not active, so the check works offscreen.
  EXPECT_EQ(view->focusWidget(), view->sidebar()->row(SettingsSection::websites));
}

// Builds the view once and switches pages through the selection alone. The last check relies on
// settle() having carried out the old page's deferred deletion.
TEST_F(SettingsViewTest, EachSectionShowsItsPage) {
  auto view = make(SettingsSection::general);
  EXPECT_NE(pageAs<GeneralSettingsSection>(*view), nullptr);
  selection.set(SettingsSection::apps);
  settle();
  auto* apps = pageAs<AppBlockingSettingsSection>(*view);
  ASSERT_NE(apps, nullptr);
  auto* controls = qobject_cast<SettingsBlockingControls*>(apps->blockingControls());
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->primaryControl()->channel(), BlockingChannel::apps);
  // The Apps page has a single control, for its own channel, so the second place is empty.
  EXPECT_EQ(controls->secondaryControl(), nullptr);
  EXPECT_EQ(view->titleLabel()->text(), "Apps");
  // The old page is gone, not hidden behind the new one.
  EXPECT_EQ(view->findChildren<GeneralSettingsSection*>().size(), 0);
}

// Walks one view through three pages. A page pointer is good only until the next selection change,
// as the page behind it is then destroyed, so each page is looked up anew after settling.
TEST_F(SettingsViewTest, TheDevicesAndNotificationsPagesHostTheirServicesSections) {
  auto view = make(SettingsSection::general);
  auto* general = pageAs<GeneralSettingsSection>(*view);
  ASSERT_NE(general, nullptr);
  EXPECT_NE(general->findChild<MobileBlockingControl*>(), nullptr);

  selection.set(SettingsSection::notifications);
  settle();
  auto* notificationsPage = pageAs<NotificationSettingsSection>(*view);
  ASSERT_NE(notificationsPage, nullptr);
  EXPECT_EQ(notificationsPage->options(), NotificationSettingsSection::Options::settings());
  EXPECT_EQ(view->titleLabel()->text(), "Notifications");

  selection.set(SettingsSection::devices);
  settle();
  auto* devices = pageAs<CompanionDevicesSettings>(*view);
  ASSERT_NE(devices, nullptr);
  EXPECT_FALSE(devices->isPairing());
  EXPECT_FALSE(devices->isTesting());
  EXPECT_EQ(view->titleLabel()->text(), "Devices");
}

// The draft text and its error flag live in the view's website field, not in the editor, which is
// destroyed with its page. The editor built on return must therefore fill itself from that field.
TEST_F(SettingsViewTest, ATypedDomainAndItsErrorSurviveVisitingAnotherPage) {
  auto view = make(SettingsSection::websites);
  auto* editor = view->page()->findChild<WebsiteRulesEditor*>();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor->domainField(), "not a domain");
  editor->runAdd();
  EXPECT_TRUE(view->websiteField().showingError);
  // Makes the draft differ from the text that was refused: "not a domain" loses its last letter.
  // The error is expected to stay up after this edit, as the final check shows.
  QTest::keyClick(editor->domainField(), Qt::Key_Backspace);
  EXPECT_EQ(view->websiteField().domain, "not a domai");

  selection.set(SettingsSection::general);
  settle();
  EXPECT_EQ(view->page()->findChild<WebsiteRulesEditor*>(), nullptr);
  selection.set(SettingsSection::websites);
  settle();

  // The earlier pointer died with its page, so the new editor has to be found before it is used.
  editor = view->page()->findChild<WebsiteRulesEditor*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->domainField()->text(), "not a domai");
  // isVisibleTo() asks whether the label would show if the view did, so the answer does not hang
  // on the state of the window itself.
  EXPECT_TRUE(editor->errorLabel()->isVisibleTo(view.get()));
}

TEST_F(SettingsViewTest, UpAndDownMoveTheSelectionAndTheFocusFollows) {
  auto view = make(SettingsSection::general);
  SettingsSidebar* sidebar = view->sidebar();
  // Up on the first row has nowhere to go and must leave the selection alone.
  QTest::keyClick(sidebar->row(SettingsSection::general), Qt::Key_Up);
  EXPECT_EQ(selection.get(), SettingsSection::general);

  // Starts at 1 because section 0 is already selected. Each key goes to whichever widget has the
  // focus, not to a known row, so a focus that fails to follow the selection also breaks the next
  // step.
  for (std::size_t i = 1; i < kAllSettingsSections.size(); ++i) {
    QTest::keyClick(view->focusWidget(), Qt::Key_Down);
    settle();
    const SettingsSection expected = kAllSettingsSections[i];
    EXPECT_EQ(selection.get(), expected) << i;
    EXPECT_EQ(view->shownSection(), expected) << i;
    EXPECT_EQ(view->focusWidget(), sidebar->row(expected)) << i;
  }
  QTest::keyClick(view->focusWidget(), Qt::Key_Down);
  EXPECT_EQ(selection.get(), SettingsSection::devices);

  QTest::keyClick(view->focusWidget(), Qt::Key_Up);
  settle();
  EXPECT_EQ(selection.get(), SettingsSection::apps);
  EXPECT_EQ(view->focusWidget(), sidebar->row(SettingsSection::apps));
}

TEST_F(SettingsViewTest, AClickSelectsItsRowAndAChoiceFromOutsideMovesTheFocus) {
  auto view = make(SettingsSection::general);
  view->sidebar()->row(SettingsSection::browsers)->click();
  settle();
  EXPECT_EQ(selection.get(), SettingsSection::browsers);
  EXPECT_EQ(view->shownSection(), SettingsSection::browsers);

  // Changes the selection without touching the sidebar, as other code may do. The focus must still
  // leave the clicked row for the newly selected one, or the next arrow key would start from the
  // wrong place.
  selection.set(SettingsSection::websites);
  settle();
  EXPECT_EQ(view->shownSection(), SettingsSection::websites);
  EXPECT_EQ(view->focusWidget(), view->sidebar()->row(SettingsSection::websites));
  EXPECT_TRUE(view->sidebar()->row(SettingsSection::websites)->selected());
  EXPECT_FALSE(view->sidebar()->row(SettingsSection::browsers)->selected());
}

// "Send test notification" is off while the test is sent, as a button Qt turns off hands its
// focus on; the focus stays in the page meanwhile, not on the sidebar, and is on the button
// again once the test is answered.
TEST_F(SettingsViewTest, TheFocusStaysOnTheTestButtonWhileATestIsSent) {
  auto view = make(SettingsSection::notifications);
  auto* page = pageAs<NotificationSettingsSection>(*view);
  ASSERT_NE(page, nullptr);
  GraphiteButton* button = page->testButton();
  button->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(view->focusWidget(), button);

  QTest::keyClick(button, Qt::Key_Space);
  // Delivers Qt's events only, without running the scheduler. The fake centre's answers are let go
  // further down through releaseOne(), which leaves time to look at the button while it is off.
  QCoreApplication::processEvents();
  ASSERT_FALSE(button->isEnabled()) << "the test is being sent";
  EXPECT_TRUE(page->isAncestorOf(view->focusWidget()) || view->focusWidget() == page);

  while (desktopNotifications->releaseOne()) settle();
  settle();
  // The focus check below means something only once the button is on again, as a disabled button
  // cannot hold the focus.
  ASSERT_TRUE(button->isEnabled());
  EXPECT_TRUE(page->testResultLabel()->isVisibleTo(page));
  EXPECT_EQ(view->focusWidget(), button);
}

// A failed "Open Chrome" shows its error in the section built anew: the keyboard stays on
// "Open Chrome", whose next Space tries again, and does not pass to the sidebar, whose next Space
// would switch the page. A browser that cannot be started fails at once; one whose starter runs
// but which never comes up fails after the section's looks.
TEST_F(SettingsViewTest, AFailedOpenChromeKeepsTheFocusOnOpenChrome) {
  // Without an extension id the page has no Chrome section, and so no "Open Chrome" button.
  test::ScopedEnvironment id("QUILLMERE_CHROME_EXTENSION_ID", std::string(kExtensionID));
  workspace.add(ApplicationEntry{"google-chrome", "/usr/share/applications/google-chrome.desktop",
                                 "Google Chrome", "google-chrome", "/usr/bin/google-chrome %U"});
  struct Case {
    const char* name;
    bool failsAtOnce;
  };
  const Case cases[] = {{"cannot start", true}, {"never comes up", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, since the workspace is shared and the first case's failure would
    // otherwise carry over into the second.
    workspace.setOpenFailure(c.failsAtOnce ? std::optional<std::string>("no such program")
                                           : std::nullopt);
    // Needs an active window, because QApplication::focusWidget() is null while no window of the
    // application has the keyboard.
    auto view = makeActive(SettingsSection::browsers);
    ASSERT_TRUE(view->isActiveWindow());
    auto* chrome = view->page()->findChild<ChromeSettingsSection*>();
    ASSERT_NE(chrome, nullptr);
    GraphiteButton* button = test::findButton(*chrome, "Open Chrome");
    ASSERT_NE(button, nullptr);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), button);

    // The workspace outlives both cases, so presses are counted from here: the second case starts
    // with the first one's three attempts already recorded.
    const std::size_t opened = workspace.openedApplications().size();
    // Each press after the first clears the shown error before it fails anew: two rebuilds in
    // a row, the first of whose buttons has not been shown yet when the second comes.
    for (std::size_t press = 1; press <= 3; ++press) {
      SCOPED_TRACE(press);
      // Sends Space to whatever has the focus instead of the button found earlier, which a rebuild
      // may have replaced.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
      if (!c.failsAtOnce) {
        // Moves the fake clock over the whole watch, number of looks times the interval between
        // them, so the section gives up without any real waiting.
        scheduler.advance(ChromeSettingsSection::kStartLooks *
                          ChromeSettingsSection::kWatchInterval);
      }
      settle();
      EXPECT_EQ(selection.get(), SettingsSection::browsers);
      EXPECT_EQ(view->shownSection(), SettingsSection::browsers);
      // Attempts are counted whether or not they succeed, so each press must add exactly one even
      // when the start fails at once.
      ASSERT_EQ(workspace.openedApplications().size(), opened + press) << "Space tried again";
      ASSERT_EQ(chrome->setupError(), "Could not open Google Chrome.");
      ASSERT_TRUE(test::showsText(*chrome, "Could not open Google Chrome."));
      GraphiteButton* again = test::findButton(*chrome, "Open Chrome");
      ASSERT_NE(again, nullptr);
      // Compares with the button found after the rebuild. It may carry the same title as the old
      // one but is a different object, and the focus has to be on the live one.
      QWidget* focus = QApplication::focusWidget();
      ASSERT_EQ(focus, again) << "focus on "
                              << (focus ? focus->metaObject()->className() : "nothing");
    }
  }
}

// Covers combinations of extension id, installed Chrome and installed Safari. The statement
// appears only with neither an id nor Safari, the page's own privacy notice only with an id and
// Chrome but no Safari, and the Safari heading only where both sections share the page.
TEST_F(SettingsViewTest, TheBrowsersPageHoldsTheBrowsersThisBuildAndComputerOffer) {
  struct Case {
    bool chrome;   // the build names a Chrome extension
    bool browser;  // Google Chrome is installed
    bool safari;   // Safari is installed (never on Linux)
    int dividers;
    bool statement;  // "This copy of Quillmere comes without a browser extension, …"
    bool privacy;    // the privacy notice beside the Chrome section
  };
  // In the last row both sections are present, which gives two dividers instead of one and no
  // privacy notice placed directly on the page.
  const Case cases[] = {
      {false, true, false, 1, true, false},
      {true, false, false, 1, false, false},
      {true, true, false, 1, false, true},
      {false, false, true, 1, false, false},
      {true, true, true, 2, false, false},
  };
  for (const Case& c : cases) {
    test::ScopedEnvironment id("QUILLMERE_CHROME_EXTENSION_ID",
                               c.chrome ? std::optional<std::string>(kExtensionID) : std::nullopt);
    // The workspace is shared by the cases, so an entry added by an earlier one is taken out
    // before this one decides whether to add it.
    workspace.remove("google-chrome");
    if (c.browser) {
      workspace.add(ApplicationEntry{"google-chrome",
                                     "/usr/share/applications/google-chrome.desktop",
                                     "Google Chrome", "google-chrome", "/usr/bin/google-chrome %U"});
    }
    // Has to be in place before the view is made, as the page is built from what it finds at that
    // moment.
    views.safari.safari = c.safari ? std::optional<std::filesystem::path>("/usr/bin/safari")
                                   : std::nullopt;
    auto view = make(SettingsSection::browsers);
    const std::string name = std::string(c.chrome ? "chrome" : "-") +
                             (c.browser ? " browser" : " -") + (c.safari ? " safari" : " -");
    QWidget* page = view->page();
    // Linux has no Safari: the page is "Browsers" in every build.
    EXPECT_EQ(view->titleLabel()->text(), "Browsers") << name;
    EXPECT_EQ(view->sidebar()->row(SettingsSection::browsers)->title(), "Browsers") << name;

    auto* controls = page->findChild<SettingsBlockingControls*>();
    ASSERT_NE(controls, nullptr) << name;
    EXPECT_EQ(controls->primaryControl()->channel(), BlockingChannel::websites);
    EXPECT_EQ(controls->secondaryControl(), nullptr);
    // Counts direct children only, so that dividers inside a section do not alter the page's own
    // number.
    EXPECT_EQ(page->findChildren<GraphiteDivider*>(QString(), Qt::FindDirectChildrenOnly).size(),
              c.dividers)
        << name;
    auto* chrome = page->findChild<ChromeSettingsSection*>();
    EXPECT_EQ(chrome != nullptr, c.chrome) << name;
    if (chrome) {
      EXPECT_FALSE(chrome->isConnected());
    }
    bool statement = false;
    // Searches labels at any depth and keeps a match once found, so the later labels cannot reset
    // it.
    for (auto* label : page->findChildren<QLabel*>()) {
      statement = statement || label->text() == QString::fromUtf8(kNoBrowserExtensionText);
    }
    EXPECT_EQ(statement, c.statement) << name;
    // A notice that is missing and one that is present but hidden both count as not shown. Looking
    // at direct children leaves out any notice nested within a section.
    auto* privacy = page->findChild<PrivacyNotice*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(privacy && privacy->isVisibleTo(page), c.privacy) << name;
    auto* heading = page->findChild<BrowserSettingsHeading*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(heading != nullptr, c.chrome && c.safari) << name;
    if (heading) {
      EXPECT_EQ(heading->title(), "Safari");
    }
    EXPECT_EQ(page->findChild<SafariSettingsSection*>() != nullptr, c.safari) << name;
  }
}

// Google Chrome and Chromium both installed: both have the host manifest, and the page names
// both, not only the one whose buttons it shows.
TEST_F(SettingsViewTest, TheBrowsersPageNamesEveryBrowserItServes) {
  test::ScopedEnvironment id("QUILLMERE_CHROME_EXTENSION_ID", std::string(kExtensionID));
  workspace.add(ApplicationEntry{"google-chrome", "/usr/share/applications/google-chrome.desktop",
                                 "Google Chrome", "google-chrome", "/usr/bin/google-chrome %U"});
  workspace.add(ApplicationEntry{"chromium", "/usr/share/applications/chromium.desktop",
                                 "Chromium", "chromium", "/usr/bin/chromium %U"});
  // Made after both entries are added, so that the page sees the two browsers when it is first
  // built.
  auto view = make(SettingsSection::browsers);
  EXPECT_TRUE(test::showsText(*view->page(), "Google Chrome and Chromium"));
}

TEST_F(SettingsViewTest, HoveringTintsAnUnselectedRowUntilThePointerLeaves) {
  auto view = make(SettingsSection::general);
  for (SettingsSection section : {SettingsSection::general, SettingsSection::apps}) {
    SettingsSidebarRow* row = view->sidebar()->row(section);
    const bool selected = section == SettingsSection::general;
    // Lies 2 pixels in from the left edge at mid height, where the tile's colour is sampled.
    const QPoint inside(2, row->height() / 2);
    // Takes the same point in the row's, the view's and the screen's coordinates. Sending the
    // event directly makes the test independent of where the real pointer is.
    QEnterEvent enter(inside, row->mapTo(view.get(), inside), row->mapToGlobal(inside));
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->hovered());
    // Faint colours lose precision in the premultiplied render.
    EXPECT_TRUE(test::colorsNear(test::renderTransparent(*row).pixelColor(inside),
                                 *SettingsSidebarRow::tileColor(selected, true), 8));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->hovered());
    // The transparent render tells the outcomes apart: the selected row keeps its link tint after
    // the pointer leaves, while the other must have no paint at all, that is an alpha of 0.
    const QColor left = test::renderTransparent(*row).pixelColor(inside);
    if (selected) {
      EXPECT_TRUE(test::colorsNear(left, withOpacity(Palette::link(), 0.16), 8));
    } else {
      EXPECT_EQ(left.alpha(), 0);
    }
  }
}

TEST_F(SettingsViewTest, ATallPageScrollsInsideTheDetailAreaWhileTheSidebarStays) {
  auto view = make(SettingsSection::general);
  QScrollBar* bar = view->detail()->verticalScrollBar();
  // Proves that the page is taller than the detail area; without a scroll range, the checks below
  // would pass without testing anything.
  EXPECT_GT(bar->maximum(), 0);
  const QRect sidebar = view->sidebar()->geometry();
  EXPECT_EQ(sidebar.height(), 540);
  bar->setValue(bar->maximum());
  settle();
  EXPECT_EQ(view->sidebar()->geometry(), sidebar);
  // A new page starts at the top.
  selection.set(SettingsSection::apps);
  settle();
  // The same scroll bar serves both pages, so the old page's offset would carry over if the view
  // did not reset it.
  EXPECT_EQ(bar->value(), 0);
}

class SettingsWindowTest : public SettingsViewTest {
 protected:
  // Destroys the window and runs what it left behind while the scheduler and the services still
  // exist.
  void TearDown() override {
    window.reset();
    settle();
  }
  std::unique_ptr<SettingsWindow> window;
};

// Goes through the window's whole life once for each closing key: open, open again on another
// section, close, and open afresh. The selection must survive the closing, while the typed draft
// must not.
TEST_F(SettingsWindowTest, OneWindowRaisedWhenAskedAgainAndMadeAfreshAfterClosing) {
  struct Case {
    const char* name;
    QKeySequence key;
  };
  const Case cases[] = {{"Escape", QKeySequence(Qt::Key_Escape)},
                        {"Ctrl+W", QKeySequence(Qt::CTRL | Qt::Key_W)}};
  for (const Case& c : cases) {
    window = std::make_unique<SettingsWindow>(*views.model, services());
    window->open(SettingsSection::websites);
    settle();
    // A QPointer turns null when its object is destroyed, which is how the test can tell a closed
    // view from a hidden one.
    QPointer<SettingsView> first = window->view();
    ASSERT_NE(first, nullptr) << c.name;
    EXPECT_EQ(first->windowTitle(), "Quillmere Settings");
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(first->shownSection(), SettingsSection::websites);
    QTest::keyClicks(first->page()->findChild<WebsiteRulesEditor*>()->domainField(), "draft");

    // A second open() must reuse the view. The same pointer and the surviving draft show that it
    // only changed page.
    window->open(SettingsSection::apps);
    settle();
    EXPECT_EQ(window->view(), first.data()) << c.name;
    EXPECT_EQ(first->shownSection(), SettingsSection::apps);
    EXPECT_EQ(first->websiteField().domain, "draft");

    QTest::keySequence(first->focusWidget(), c.key);
    settle();
    EXPECT_TRUE(first.isNull()) << c.name;
    EXPECT_EQ(window->view(), nullptr) << c.name;
    // The selection outlives the window.
    EXPECT_EQ(window->selection().get(), SettingsSection::apps);

    // Set while no view exists. The following open() names no section, so it has to take the page
    // from the selection.
    window->selection().set(SettingsSection::websites);
    window->open();
    settle();
    ASSERT_NE(window->view(), nullptr);
    EXPECT_EQ(window->view()->shownSection(), SettingsSection::websites);
    // The draft belonged to the view that was closed, so the new view starts with an empty field.
    EXPECT_EQ(window->view()->websiteField().domain, "") << c.name;
    EXPECT_EQ(window->view()->focusWidget(),
              window->view()->sidebar()->row(SettingsSection::websites));
    // Finishes this window, deferred work included, before the next round makes another over the
    // same services.
    window.reset();
    settle();
  }
}

// Runs the gallery as a process of its own and checks the pictures it leaves on disk. The settings
// pages are checked for size and two colours; for the setup sections it is enough that both
// pictures load.
TEST_F(UiTest, GalleryPicturesEverySettingsPageAndSetupSectionInLightAndDark) {
  test::TemporaryDirectory directory;
  const QString folder = QString::fromStdString((directory / "shots").string());
  QProcess gallery;
  // The last two arguments are beginnings of names, so each selects a whole group of pictures.
  gallery.start(QStringLiteral(QM_UI_GALLERY),
                {QStringLiteral("--shot"), folder, QStringLiteral("settings-window"),
                 QStringLiteral("setup-")});
  // Allows up to two minutes, given in milliseconds. It also returns false if the program could
  // not be started.
  ASSERT_TRUE(gallery.waitForFinished(120000));
  // Comes before the exit code, which means nothing after a crash.
  ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

  constexpr int kFrame = 16;  // the gallery's margin around each control
  QStringList pages;
  for (SettingsSection section : kAllSettingsSections) {
    // File names use raw values, so the Browsers page is looked for as "settings-window-safari".
    pages << QStringLiteral("settings-window-") + QString::fromUtf8(toString(section).data());
  }
  pages << "settings-window-safari-without-extension" << "settings-window-safari-with-safari";
  const QStringList sections = {"setup-agents", "setup-safari-disabled", "setup-safari-failed",
                                "setup-websites", "setup-apps"};
  for (const QString& name : pages + sections) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      const QString suffix = scheme == ColorScheme::light ? "-light" : "-dark";
      const QImage image(folder + "/" + name + suffix + ".png");
      ASSERT_FALSE(image.isNull()) << (name + suffix).toStdString();
      if (pages.contains(name)) {
        // Dividing by the pixel ratio gives the size in logical pixels. With a margin of 16 on
        // each side, the 780 by 540 view makes a picture of 812 by 572.
        EXPECT_EQ(image.size() / image.devicePixelRatio(),
                  SettingsView::kSize + QSize(2 * kFrame, 2 * kFrame))
            << name.toStdString();
        // The sidebar's surface beside the window's background.
        EXPECT_TRUE(test::colorsNear(image.pixelColor(kFrame + 4, kFrame + 300),
                                     Palette::surface.resolved(scheme)))
            << (name + suffix).toStdString();
        // Samples 8 pixels beyond the sidebar's width and close to the top edge, where the
        // window's background should show.
        EXPECT_TRUE(test::colorsNear(image.pixelColor(kFrame + SettingsSidebar::kWidth + 8,
                                                      kFrame + 4),
                                     Palette::background.resolved(scheme)))
            << (name + suffix).toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace qm
