// The application object in this process, over the desktop's real services in a temporary home:
// the alert of a failed session opening, the tray's update commands, the plain quit's key, a new
// user walking the guided setup, and the website icons and autostart entry each application keeps
// in its own home. Website icons come from a source that answers at once and reaches no website,
// except where the test fills the user's icon cache first; the paired devices' registry is kept
// in memory, so that no keyring daemon starts with the home of the session bus; and the "Open …"
// buttons' programs go to a launcher that starts none of them.

#include "app/quillmere_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_updater.h"
#include "platform/bundle_info.h"
#include "policy/app_model.h"
#include "policy/chrome_connection.h"
#include "support/application_environment.h"
#include "support/fake_helper_launcher.h"
#include "support/fake_secret_store.h"
#include "support/gui/gui_application.h"
#include "support/qt_application.h"
#include "support/temporary_directory.h"
#include "ui/browsers/chrome_settings_section.h"
#include "ui/browsers/privacy_notice.h"
#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/website_icon.h"
#include "ui/main_window/content_view.h"
#include "ui/main_window/qt_application_shell.h"
#include "ui/settings/general_settings_section.h"
#include "ui/settings/launch_at_login_section.h"
#include "ui/settings/notification_settings_section.h"
#include "ui/settings/settings_view.h"
#include "ui/setup/onboarding_view.h"
#include "ui/setup/setup_safari_section.h"
#include "ui/tray/tray_quit_controls.h"
#include "web/chrome_native_host.h"
#include "web/website_icon_cache.h"
#include "web/website_icon_rules.h"

namespace qm {
namespace {

// A PNG of one colour, as a website sends its icon.
QByteArray pngOf(const QColor& color) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class QuillmereAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::guiApplication();
    useHome(home_.path());
    app_ = std::make_unique<QuillmereApp>(quietDependencies());
  }

  // Points the environment at `home`, as a user's session there would.
  void useHome(const std::filesystem::path& home) {
    // The old variables are restored before the new ones are set.
    environment_.reset();
    environment_ = std::make_unique<test::ApplicationEnvironment>(home);
  }

  // The user's own services in the home, with the secrets in memory and the helpers' programs
  // noted in `helpers_`.
  QuillmereAppDependencies homeDependencies() {
    QuillmereAppDependencies made;
    made.secrets = std::make_unique<test::FakeSecretStore>();
    auto helpers = std::make_unique<test::FakeHelperLauncher>();
    helpers_ = helpers.get();
    made.helpers = std::move(helpers);
    return made;
  }

  // The desktop's own services, with website icons from `icon` for every domain, answered at once
  // and noted in `askedIcons_`.
  QuillmereAppDependencies quietDependencies(std::optional<QImage> icon = std::nullopt) {
    QuillmereAppDependencies made = homeDependencies();
    made.websiteIcons = [this, icon](const std::string& domain, auto done) {
      askedIcons_.push_back(domain);
      done(icon);
    };
    return made;
  }

  // A new application, launched on a fresh home: it shows the guided setup.
  void launchAnew() {
    app_.reset();
    app_ = std::make_unique<QuillmereApp>(quietDependencies());
    app_->launch();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return setup() != nullptr; }));
  }

  // The guided setup the launch shows.
  OnboardingView* setup() {
    auto* content = qobject_cast<ContentView*>(
        static_cast<QtApplicationShell&>(app_->shell()).mainWindow());
    return content && content->setupSheet() ? content->setupSheet()->onboarding() : nullptr;
  }

  // Presses the primary button of the step shown and waits for the next step (or the end).
  void pressPrimary() {
    OnboardingView* view = setup();
    ASSERT_NE(view, nullptr);
    const SetupStep step = view->navigation().step();
    ASSERT_TRUE(view->primaryButton()->isEnabled()) << setupStepTitle(step);
    view->primaryButton()->click();
    EXPECT_TRUE(test::runEventLoopUntil(
        [&] { return !setup() || setup()->navigation().step() != step; }))
        << "still on " << setupStepTitle(step);
  }

  // A desktop entry of Google Chrome in the user's applications.
  void installChrome() {
    const std::filesystem::path folder = home_ / ".local/share/applications";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "google-chrome.desktop")
        << "[Desktop Entry]\nType=Application\nName=Google Chrome\nExec=/bin/true %U\n";
  }

  // The Settings window open on `section`; its page.
  QWidget* settingsPage(SettingsSection section) {
    app_->setSettingsSection(section);
    app_->openSettings();
    SettingsView* view = app_->settingsWindow().view();
    return view ? view->page() : nullptr;
  }

  // The icon the Websites page of Settings shows for its one rule, `domain`, once it shows one.
  std::optional<QImage> websitesPageIcon(const std::string& domain) {
    app_->model().setWebsiteRules({WebsiteRule{domain, true}});
    QWidget* page = settingsPage(SettingsSection::websites);
    if (!page) return std::nullopt;
    WebsiteIcon* icon = page->findChild<WebsiteIcon*>();
    if (!icon || icon->domain() != domain) return std::nullopt;
    test::runEventLoopUntil([&] { return icon->icon().has_value(); });
    return icon->icon();
  }

  void TearDown() override {
    app_.reset();
    environment_.reset();
  }

  test::TemporaryDirectory home_;
  std::unique_ptr<test::ApplicationEnvironment> environment_;
  std::vector<std::string> askedIcons_;
  test::FakeHelperLauncher* helpers_ = nullptr;  // the application's
  std::unique_ptr<QuillmereApp> app_;
};

TEST_F(QuillmereAppTest, TheViewsShowTheIconsOfTheSourceTheApplicationWasGiven) {
  QImage green(16, 16, QImage::Format_ARGB32);
  green.fill(Qt::green);
  app_.reset();
  app_ = std::make_unique<QuillmereApp>(quietDependencies(green));
  auto icon = websitesPageIcon("example.com");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->pixelColor(8, 8), QColor(Qt::green));
  EXPECT_EQ(askedIcons_, std::vector<std::string>{"example.com"});
}

// Two users in turn in one process, each with the application's own icon cache and autostart
// entry: each application reads and writes only the home it was made in.
TEST_F(QuillmereAppTest, EachApplicationKeepsIconsAndTheAutostartEntryInTheHomeItWasMadeIn) {
  test::TemporaryDirectory otherHome;
  const std::string domain = "example.com";
  const std::string entry = BundleInfo::bundleIdentifier() + ".desktop";
  struct User {
    std::filesystem::path home;
    QColor icon;
  };
  for (const User& user : {User{home_.path(), Qt::red}, User{otherHome.path(), Qt::blue}}) {
    app_.reset();
    useHome(user.home);
    // An icon fetched earlier and still fresh, so that the cache answers without a request.
    const std::filesystem::path icons = user.home / ".cache/Quillmere/WebsiteIcons";
    std::filesystem::create_directories(icons);
    const QByteArray png = pngOf(user.icon);
    std::ofstream(icons / websiteIconFileName(domain), std::ios::binary)
        .write(png.constData(), png.size());
    app_ = std::make_unique<QuillmereApp>(homeDependencies());

    auto icon = websitesPageIcon(domain);
    ASSERT_TRUE(icon) << user.home;
    EXPECT_EQ(icon->pixelColor(8, 8), user.icon) << user.home;

    GeneralSettingsSection* general = nullptr;
    ASSERT_TRUE(test::runEventLoopUntil([&] {
      return (general = qobject_cast<GeneralSettingsSection*>(
                  settingsPage(SettingsSection::general))) != nullptr;
    }));
    // Off in a home without an entry, whatever the home before had.
    CheckboxToggle* launch = general->launchAtLogin()->launchSwitch();
    ASSERT_FALSE(launch->isChecked()) << user.home;
    QTest::mouseClick(launch, Qt::LeftButton);
    EXPECT_TRUE(test::runEventLoopUntil(
        [&] { return std::filesystem::exists(user.home / ".config/autostart" / entry); }))
        << user.home;
  }
}

// Both "Open …" buttons of Settings start their programs, found on PATH, through the launcher the
// application was given: the notification settings' through the notification center, Startup
// Applications' through the application's own autostart entry.
TEST_F(QuillmereAppTest, TheOpenButtonsStartTheirProgramsThroughTheApplicationsLauncher) {
  const std::filesystem::path bin = home_ / "bin";
  std::filesystem::create_directories(bin);
  for (const char* name : {"gnome-control-center", "gnome-session-properties", "xdg-open"}) {
    std::ofstream(bin / name) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  }
  test::ScopedEnvironment path("PATH", bin.string());
  // The autostart entry takes PATH as the application is made.
  app_.reset();
  app_ = std::make_unique<QuillmereApp>(quietDependencies());

  NotificationSettingsSection* notifications = nullptr;
  ASSERT_TRUE(test::runEventLoopUntil([&] {
    return (notifications = qobject_cast<NotificationSettingsSection*>(
                settingsPage(SettingsSection::notifications))) != nullptr;
  }));
  notifications->settingsButton()->click();
  ASSERT_TRUE(test::runEventLoopUntil([&] { return helpers_->opened.size() == 1; }));
  EXPECT_EQ(helpers_->opened.back(),
            (std::vector<HelperCommand>{{(bin / "gnome-control-center").string(), "notifications"}}));

  GeneralSettingsSection* general = nullptr;
  ASSERT_TRUE(test::runEventLoopUntil([&] {
    return (general = qobject_cast<GeneralSettingsSection*>(
                settingsPage(SettingsSection::general))) != nullptr;
  }));
  general->launchAtLogin()->openButton()->click();
  ASSERT_TRUE(test::runEventLoopUntil([&] { return helpers_->opened.size() == 2; }));
  EXPECT_EQ(helpers_->opened.back(),
            (std::vector<HelperCommand>{{(bin / "gnome-session-properties").string()},
                                        {(bin / "xdg-open").string(),
                                         (home_ / ".config/autostart").string()}}));
}

TEST_F(QuillmereAppTest, AFailedOpeningShowsItsAlertUntilOK) {
  AppModel& model = app_->model();
  int changes = 0;
  QObject::connect(&model, &AppModel::sessionOpenErrorChanged, [&] { ++changes; });
  model.openSession(std::nullopt);
  ASSERT_TRUE(test::runEventLoopUntil([&] { return app_->sessionOpenAlert() != nullptr; }));
  QMessageBox* alert = app_->sessionOpenAlert();
  // The title the session rows' alert has too.
  EXPECT_EQ(alert->windowTitle(), QString::fromUtf8("Couldn’t open session"));
  EXPECT_EQ(alert->informativeText().toStdString(), AppModel::kSessionUnavailableText);
  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons().front()->text(), QStringLiteral("OK"));

  const int before = changes;
  alert->buttons().front()->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(model.sessionOpenError().has_value());
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(app_->sessionOpenAlert(), nullptr);

  // A new error brings it back.
  model.openSession(std::nullopt);
  ASSERT_TRUE(test::runEventLoopUntil([&] { return app_->sessionOpenAlert() != nullptr; }));
  app_->sessionOpenAlert()->buttons().front()->click();
  QCoreApplication::processEvents();
}

TEST_F(QuillmereAppTest, TheUpdateCommandsFollowTheUpdater) {
  app_->launch();
  QAction* available = app_->updateAvailableAction();
  QAction* check = app_->checkForUpdatesAction();
  ASSERT_NE(available, nullptr);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->text(), QStringLiteral("Check for Updates…"));
  // This build names no release feed, so nothing can be checked.
  EXPECT_FALSE(check->isEnabled());
  EXPECT_FALSE(available->isVisible());

  app_->updater().availableVersion.set("9.9");
  EXPECT_TRUE(available->isVisible());
  EXPECT_EQ(available->text(), QStringLiteral("Update Available…"));
  app_->updater().canCheckForUpdates.set(true);
  EXPECT_TRUE(check->isEnabled());
  app_->updater().availableVersion.set(std::nullopt);
  EXPECT_FALSE(available->isVisible());
}

// With a tray, Ctrl+Q closes the windows and keeps the application in the tray; without one
// (as on this test's bus, where no tray host runs) it asks the main window's quit confirmation,
// here the setup sheet's.
TEST_F(QuillmereAppTest, CtrlQIsThePlainQuitWithATrayAndAsksWithoutOne) {
  // A fresh home: the launch shows the main window with the guided setup.
  app_->launch();
  auto& shell = static_cast<QtApplicationShell&>(app_->shell());
  auto* main = qobject_cast<ContentView*>(shell.mainWindow());
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(test::runEventLoopUntil([&] {
    return main->setupSheet() && main->setupSheet()->isVisible();
  }));
  QPointer<QWidget> alive = main;
  QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
  QCoreApplication::processEvents();
  if (app_->hasTray()) {
    EXPECT_EQ(main->quitControls(), nullptr);
    EXPECT_TRUE(alive.isNull() || !alive->isVisible());
    EXPECT_EQ(shell.activationPolicy(), ActivationPolicy::accessory);
  } else {
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(main->isVisible());
    ASSERT_NE(main->quitControls(), nullptr);
    ASSERT_NE(main->setupSheet()->quitControls(), nullptr);
    EXPECT_TRUE(main->setupSheet()->quitControls()->showingConfirmation());
  }
  EXPECT_FALSE(app_->delegate().isFinishingTermination());
}

TEST_F(QuillmereAppTest, ANewUserOfABuildWithoutAnExtensionFinishesSetupWithThePrimaryButton) {
  ASSERT_FALSE(BundleInfo::validChromeExtensionID());
  launchAnew();
  AppModel& model = app_->model();
  ASSERT_FALSE(model.isSetupComplete());

  pressPrimary();
  OnboardingView* view = setup();
  ASSERT_EQ(view->navigation().step(), SetupStep::browsers);
  // The website step says that this build blocks no website in a browser, and nothing of Safari.
  QWidget* content = view->stepContent();
  EXPECT_EQ(content->findChild<SetupSafariSection*>(), nullptr);
  EXPECT_EQ(content->findChild<ChromeSettingsSection*>(), nullptr);
  EXPECT_EQ(content->findChild<PrivacyNotice*>(), nullptr);
  bool says = false;
  for (auto* label : content->findChildren<QLabel*>()) {
    says = says || label->text().startsWith("This copy of Quillmere comes without a browser");
  }
  EXPECT_TRUE(says);

  for (SetupStep step : {SetupStep::browsers, SetupStep::websites, SetupStep::apps,
                         SetupStep::mobile, SetupStep::notifications}) {
    ASSERT_EQ(setup()->navigation().step(), step);
    pressPrimary();
  }
  ASSERT_EQ(setup()->navigation().step(), SetupStep::startup);
  // "Done" waits while launch at login is being turned on.
  ASSERT_TRUE(test::runEventLoopUntil([&] { return setup()->primaryButton()->isEnabled(); }));
  setup()->primaryButton()->click();
  ASSERT_TRUE(test::runEventLoopUntil([&] { return model.isSetupComplete(); }));
  EXPECT_EQ(app_->defaults().intValue("setupIntroductionVersion"), 1);

  // Nothing can block a website: the channel says so instead of claiming to block.
  model.applyPolicy();
  auto issue = model.blockingIssue(BlockingChannel::websites);
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->kind(), BlockingIssue::Kind::browserExtensionDisconnected);
  EXPECT_EQ(issue->message(BlockingChannel::websites), "Connect a browser extension.");
  EXPECT_EQ(issue->actionTitle(BlockingChannel::websites), "Set Up Browser Blocking");
}

TEST_F(QuillmereAppTest, WithAnExtensionIdTheWebsiteStepWaitsForTheConnectionOnlyWithABrowser) {
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  test::ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID", id);
  // Neither Chrome nor Chromium: the step says so, and the user may go on.
  launchAnew();
  pressPrimary();
  ASSERT_EQ(setup()->navigation().step(), SetupStep::browsers);
  ASSERT_NE(setup()->stepContent()->findChild<ChromeSettingsSection*>(), nullptr);
  EXPECT_TRUE(setup()->primaryButton()->isEnabled());
  EXPECT_FALSE(setup()->stepContent()->findChild<PrivacyNotice*>()->isVisibleTo(setup()));

  // Chrome installed: the step waits for the extension, with the privacy notice.
  installChrome();
  launchAnew();
  pressPrimary();
  ASSERT_EQ(setup()->navigation().step(), SetupStep::browsers);
  ASSERT_TRUE(test::runEventLoopUntil(
      [&] { return setup()->stepContent()->findChild<PrivacyNotice*>()->isVisibleTo(setup()); }));
  EXPECT_FALSE(setup()->primaryButton()->isEnabled());

  // The extension's host delivers a policy: connected, and the user goes on.
  const auto container = BundleInfo::appGroupContainer();
  ASSERT_TRUE(container);
  std::filesystem::create_directories(*container);
  std::ofstream(*container / kChromePolicyReceiptFileName)
      << std::to_string(app_->model().clock().now().secondsSince1970());
  app_->model().heartbeatTick();
  ASSERT_TRUE(app_->model().chromeConnected());
  ASSERT_TRUE(test::runEventLoopUntil([&] { return setup()->primaryButton()->isEnabled(); }));
  pressPrimary();
  EXPECT_EQ(setup()->navigation().step(), SetupStep::websites);
}

// Chromium installed and never opened (no ~/.config/chromium): the start writes the host
// manifest into Chromium's own host folder, so that the extension added in Chromium's first
// session can start the host; none is made for Google Chrome, which is not installed.
TEST_F(QuillmereAppTest, TheStartWritesTheHostManifestForAChromiumNeverOpened) {
  test::ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID",
                                    "abcdefghijklmnopabcdefghijklmnop");
  const std::filesystem::path applications = home_ / "system-data/applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "chromium.desktop")
      << "[Desktop Entry]\nType=Application\nName=Chromium\nExec=/bin/true %U\n";
  const std::filesystem::path config = home_ / ".config";
  ASSERT_FALSE(std::filesystem::exists(config / "chromium"));

  app_->launch();
  const auto manifest = config / "chromium/NativeMessagingHosts" /
                        std::string(ChromeNativeHost::kManifestFileName);
  ASSERT_TRUE(std::filesystem::exists(manifest));
  std::ifstream file(manifest);
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(written, ChromeNativeHost::manifest(std::filesystem::read_symlink("/proc/self/exe"),
                                                "abcdefghijklmnopabcdefghijklmnop"));
  EXPECT_FALSE(std::filesystem::exists(config / "google-chrome"));
}

// Google Chrome installed while the application runs, with neither Settings nor the guided setup
// shown: its host manifest is written as soon as its desktop entry appears, before the user adds
// the extension from the store.
TEST_F(QuillmereAppTest, ABrowserInstalledWhileRunningGetsItsManifestWithoutSettings) {
  test::ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID",
                                    "abcdefghijklmnopabcdefghijklmnop");
  app_->model().completeSetup();
  app_->launch();
  const std::filesystem::path config = home_ / ".config";
  ASSERT_FALSE(std::filesystem::exists(config / "google-chrome"));

  installChrome();
  const auto manifest = config / "google-chrome/NativeMessagingHosts" /
                        std::string(ChromeNativeHost::kManifestFileName);
  EXPECT_TRUE(test::runEventLoopUntil([&] { return std::filesystem::exists(manifest); }));
  EXPECT_EQ(app_->settingsWindow().view(), nullptr);
  for (QWidget* widget : QApplication::allWidgets()) {
    EXPECT_EQ(qobject_cast<ChromeSettingsSection*>(widget), nullptr);
  }
}

TEST_F(QuillmereAppTest, APlainSecondStartBringsBackTheWindowLeftOpen) {
  app_->model().completeSetup();
  app_->launch();
  auto& shell = static_cast<QtApplicationShell&>(app_->shell());
  // The main window closed, only the Settings window open and minimised.
  if (QWidget* main = shell.mainWindow()) main->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  app_->openSettings();
  QWidget* settings = app_->settingsWindow().view();
  ASSERT_NE(settings, nullptr);
  settings->showMinimized();
  QCoreApplication::processEvents();

  app_->handleLaunchRequest(LaunchRequest{});
  QCoreApplication::processEvents();
  EXPECT_FALSE(settings->isMinimized());
  EXPECT_TRUE(settings->isVisible());
  EXPECT_FALSE(shell.hasMainWindow());

  // With no window open, the main window shows.
  settings->close();
  QCoreApplication::processEvents();
  app_->handleLaunchRequest(LaunchRequest{});
  EXPECT_TRUE(test::runEventLoopUntil([&] { return shell.hasMainWindow(); }));
}

}  // namespace
}  // namespace qm
