/*
 * Builds the running desktop application and wires its parts together. The constructor makes the
 * services, model, updater, settings, shell and delegate in dependency order and fills in a
 * default for each dependency left unset. launch() then runs the delegate's launch steps, makes
 * the tray and only afterwards decides on the main window, because the tray's availability settles
 * that choice, the window's quit control and the effect of Ctrl+Q. Later events arrive as launch
 * requests, key presses caught by an application-wide filter, or the model's session error. The
 * destructor takes the wiring down before the model and services beneath it.
 */
#include "app/quillmere_app.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSystemTrayIcon>
#include <QMessageBox>

#include "app/app_blocker_teardown.h"
#include "app/browser_url_handler.h"
#include "app/linux_app_model_services.h"
#include "app/qt_application_windows.h"
#include "companion/secret_service_store.h"
#include "platform/app_updater.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/login_item_service.h"
#include "platform/process_table.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "policy/app_model.h"
#include "ui/appearance/app_appearance.h"
#include "ui/appearance/appearance.h"
#include "ui/controls/modal_dialog_focus.h"
#include "ui/controls/open_failure_alert.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/website_icon.h"
#include "ui/controls/window_placement.h"
#include "ui/main_window/content_view.h"
#include "ui/main_window/qt_application_shell.h"
#include "ui/settings/settings_view.h"
#include "ui/statistics/response_history_section.h"
#include "ui/tray/tray_icon.h"
#include "ui/tray/tray_view.h"
#include "ui/update/update_window.h"
#include "web/chrome_host_registration.h"
#include "web/chrome_native_host.h"
#include "web/safari_services.h"
#include "web/website_icon_cache.h"

namespace qm {

namespace {

const Logger& appLog() {
  static const Logger logger(BundleInfo::bundleIdentifier(), "App");
  return logger;
}

std::optional<std::string> installChromeManifest(const std::vector<ChromeBrowser>& browsers) {
  return ChromeNativeHost::installManifest(browsers);
}

// The result holds a pointer to the scheduler, so whoever keeps it must go before the scheduler
// does.
ChromeSectionServices chromeServices(Scheduler& scheduler) {
  return {&Workspace::system(), &ProcessTable::system(), &scheduler, installChromeManifest};
}

}  // namespace

QuillmereApp::QuillmereApp(QuillmereAppDependencies dependencies, QObject* parent)
    : QObject(parent),
      helpers_(std::move(dependencies.helpers)),
      websiteIcons_(std::move(dependencies.websiteIcons)),
      loginItems_(std::move(dependencies.loginItems)),
      secrets_(std::move(dependencies.secrets)),
      defaults_(std::make_unique<FileUserDefaults>()) {
  // The launcher comes first because the default login item and the model's services below both
  // take a reference to it.
  if (!helpers_) helpers_ = std::make_unique<WatchedHelperLauncher>(scheduler_);
  if (!websiteIcons_) {
    // The cache is kept in a member because the icon source made from it goes on using it. It
    // stays null when the caller supplied its own source.
    websiteIconCache_ = std::make_unique<WebsiteIconCache>(
        SystemClock::shared(), scheduler_,
        WebsiteIconCache::Options{WebsiteIconCache::defaultDirectory(), false});
    websiteIcons_ = websiteIconSource(*websiteIconCache_);
  }
  if (!loginItems_) {
    loginItems_ = std::make_unique<XdgAutostartLoginItem>(
        XdgAutostartLoginItem::forCurrentProcess(*helpers_));
  }
  if (!secrets_) {
    secrets_ = std::make_unique<SecretServiceStore>(SecretServiceStore::kPairedDevicesLabel);
  }
  auto services =
      std::make_unique<LinuxAppModelServices>(*defaults_, scheduler_, *secrets_, *helpers_);
  // The raw pointer is taken before the move hands ownership to the model, so it is valid only
  // while model_ lives.
  services_ = services.get();
  model_ = std::make_unique<AppModel>(*defaults_, std::move(services), scheduler_);
  updater_ = std::make_unique<AppUpdater>(desktopUpdateFramework(Workspace::system()));

  SettingsViewServices settings;
  settings.readiness = services_->readiness();
  settings.safari = &services_->safari();
  settings.chrome = chromeServices(scheduler_);
  settings.notifications = services_->notifications();
  settings.companion = services_->companion();
  settings.websiteIcons = websiteIcons_;
  settings.loginItems = loginItems_.get();
  settings.scheduler = &scheduler_;
  // The appearance is applied at launch; the General page changes it through the same object.
  appearance_ = std::make_unique<Appearance>(storedAppAppearance(*defaults_));
  settings.appearance = appearance_.get();
  settings_ = std::make_unique<SettingsWindow>(*model_, std::move(settings));

  // The shell gets a factory, not a window, so constructing the application shows nothing and a
  // closed main window can be made anew.
  shell_ = std::make_unique<QtApplicationShell>([this] { return makeMainWindow(); },
                                                services_->x11WindowSystem());
  // The services exist before the shell does, so they get their way of activating it afterwards,
  // as a callback.
  services_->setActivate([this] { shell_->activate(); });

  windows_ = std::make_unique<QtApplicationWindows>();
  teardown_ = std::make_unique<AppBlockingTeardown>(*services_->appBlocker(), scheduler_);
  chromeHost_ =
      std::make_unique<ChromeHostRegistration>(Workspace::system(), installChromeManifest);
  // The delegate keeps references to the shell, the window list and the teardown, so all three
  // must be made before it and outlive it.
  delegate_ = std::make_unique<QuillmereAppDelegate>(
      *model_, *updater_,
      QuillmereAppDelegate::Services{
          *shell_, *windows_, *teardown_, scheduler_, SystemClock::shared(),
          [this](AppAppearance choice) { appearance_->apply(choice); },
          [this]() -> std::optional<std::string> {
            // A build without the extension has nothing to register, now or later.
            if (!ChromeNativeHost::extensionID()) return std::nullopt;
            return chromeHost_->start();
          },
          [this] {
            // The callback reads terminate_ when it is called, so setTerminate() may come after
            // construction.
            if (terminate_) terminate_();
          }});
  // These actions call the updater and showSettingsWindow() directly, so they skip the activation
  // that checkForUpdates() and openSettings() add. The handler is given the shell as well.
  urlHandler_ = std::make_unique<BrowserURLHandler>(BrowserURLHandler::Actions{
      *shell_, scheduler_, [this] { updater_->checkForUpdates(); },
      [this](SettingsSection section) { setSettingsSection(section); },
      [this] { showSettingsWindow(); },
      [this](const std::string& url) { model_->handleURL(url); }});
  // Ctrl+Q in any of our windows: the plain quit, or the quit confirmation without a tray.
  qApp->installEventFilter(this);
  // Return and Escape reach an alert or a sheet however its window got the focus.
  passFocusToWindowModalDialogs(*this);
  // Qt keeps where our windows are however late it reads of their placing.
  keepPlacesOfUnframedWindows(*this);

  connect(model_.get(), &AppModel::sessionOpenErrorChanged, this,
          &QuillmereApp::showSessionOpenError);
}

// The order matters: the URL handler and the delegate refer to the shell, and the delegate to the
// teardown, so the users go first. What is not reset here falls in reverse order of declaration,
// which ends the updater before the model, and the model before the defaults, secrets and helpers
// its services were built on.
QuillmereApp::~QuillmereApp() {
  // Without this, a key press delivered during the destruction could reach eventFilter() after the
  // delegate or the shell is gone.
  qApp->removeEventFilter(this);
  urlHandler_.reset();
  delegate_.reset();
  teardown_.reset();
  // The windows go before the model and services they show.
  if (alert_) delete alert_.data();
  versionSubscription_.reset();
  canCheckSubscription_.reset();
  tray_.reset();
  // The shell must still exist to name its main window, so it is reset only after the window is
  // deleted.
  if (QWidget* window = shell_->mainWindow()) delete window;
  settings_.reset();
  shell_.reset();
}

UserDefaults& QuillmereApp::defaults() { return *defaults_; }

ApplicationShell& QuillmereApp::shell() { return *shell_; }

SettingsSection QuillmereApp::settingsSection() const { return settings_->selection().get(); }

void QuillmereApp::setSettingsSection(SettingsSection section) {
  settings_->selection().set(section);
}

// Runs each time the shell needs a main window. The window deletes itself on close, so nothing may
// rely on one instance lasting, and the choice of quit control is made afresh from trayAvailable_,
// which must be known by then.
QWidget* QuillmereApp::makeMainWindow() {
  auto& icons = ApplicationIcons::shared();
  ContentViewServices services{
      .overview = OverviewView::Services{
          {services_->launcher(), SystemClock::shared(), scheduler_, &icons},
          {{scheduler_, scheduler_, ResponseHistorySection::sharedWorker(), SystemClock::shared()},
           *defaults_,
           &icons},
      }};
  services.setup.readiness = services_->readiness();
  services.setup.safari = &services_->safari();
  services.setup.notifications = services_->notifications();
  services.setup.companion = services_->companion();
  services.setup.chrome = chromeServices(scheduler_);
  services.setup.websiteIcons = websiteIcons_;
  services.setup.loginItems = loginItems_.get();
  services.availableVersion = &updater_->availableVersion;
  services.checkForUpdates = [this] { checkForUpdates(); };
  services.openSettings = [this] { openSettings(); };
  // Without a tray the window is the only place left to quit from.
  if (!trayAvailable_) services.quit = [this] { quitFromMenuBar(); };
  auto* window = new ContentView(*model_, *shell_, std::move(services));
  window->setWindowTitle(QString::fromUtf8(kMainWindowTitle));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->resize(kDefaultWidth, kDefaultHeight);
  return window;
}

// To be called once: a second call would append both update actions to the same menu again. The
// tray object is made even where the desktop cannot show it, and trayAvailable_ records which case
// holds.
void QuillmereApp::makeTray() {
  auto& icons = ApplicationIcons::shared();
  tray_ = std::make_unique<TrayIcon>(
      *model_, *shell_,
      TrayViewServices{
          .views = {services_->launcher(), SystemClock::shared(), scheduler_, &icons},
          .companion = services_->companion(),
          .readiness = services_->readiness(),
          .selectSettingsSection = [this](SettingsSection section) { setSettingsSection(section); },
          .openSettingsWindow = [this] { openSettings(); },
          .availableVersion = &updater_->availableVersion,
          .checkForUpdates = [this] { checkForUpdates(); },
          .quit = [this] { quitFromMenuBar(); },
      });
  trayAvailable_ = tray_->available();
  tray_->followDesktopScheme(
      *appearance_,
      TrayIcon::recoloursSymbolicIcons(qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
  makeUpdateCommands();
  tray_->systemTrayIcon()->setContextMenu(&updateCommands_);
}

void QuillmereApp::makeUpdateCommands() {
  // Both actions must exist before either subscription, because refreshUpdateCommands() touches
  // both whichever value changed.
  updateAvailable_ = updateCommands_.addAction(QString::fromUtf8(kUpdateAvailableTitle));
  checkForUpdates_ = updateCommands_.addAction(QString::fromUtf8(kCheckForUpdatesTitle));
  connect(updateAvailable_, &QAction::triggered, this, [this] { checkForUpdates(); });
  connect(checkForUpdates_, &QAction::triggered, this, [this] { checkForUpdates(); });
  versionSubscription_ =
      updater_->availableVersion.subscribe([this](const auto&) { refreshUpdateCommands(); });
  canCheckSubscription_ =
      updater_->canCheckForUpdates.subscribe([this](const auto&) { refreshUpdateCommands(); });
  // Sets the first state directly, so the menu is right before any change is reported.
  refreshUpdateCommands();
}

void QuillmereApp::refreshUpdateCommands() {
  updateAvailable_->setVisible(updater_->availableVersion.get().has_value());
  checkForUpdates_->setEnabled(updater_->canCheckForUpdates.get());
}

void QuillmereApp::launch() {
  delegate_->applicationWillFinishLaunching();
  makeTray();
  // makeTray() has to come first, since trayAvailable_ is false until then. With setup complete
  // and a tray present nothing opens; if either is lacking, the main window does.
  if (!model_->isSetupComplete() || !trayAvailable_) showMainWindow(*shell_);
  appLog().info("Quillmere started");
}

void QuillmereApp::openSettings() {
  // A plain quit leaves the accessory policy behind, so the regular one is restored before the
  // window appears.
  ensureRegularPolicy(*shell_);
  showSettingsWindow();
  shell_->activate();
}

void QuillmereApp::showSettingsWindow() {
  settings_->open();
  appLog().info("Settings shown on " + std::string(toString(settingsSection())));
}

void QuillmereApp::checkForUpdates() {
  shell_->activate();
  updater_->checkForUpdates();
}

void QuillmereApp::handleLaunchRequest(const LaunchRequest& request) {
  // A request with a URL ends here and does not also reopen the application.
  if (request.url) return urlHandler_->handle(*request.url);
  // When the delegate answers false it has already asked the model for the main window, so nothing
  // remains to be done.
  if (delegate_->applicationShouldHandleReopen(windows_->hasVisibleWindows())) {
    // With a window open the application only comes forward: the main window, or else the
    // Settings window the user left open (minimised, behind another application's windows).
    if (!shell_->hasMainWindow() && settings_->view()) {
      settings_->open();
    } else {
      bringMainWindowToFront(*shell_);
    }
  }
}

void QuillmereApp::requestQuit(const std::optional<QuitEvent>& event) {
  // The reply is dropped because nothing here waits on it: a quit that goes ahead ends later
  // through the terminate callback.
  delegate_->applicationShouldTerminate(event);
}

void QuillmereApp::quitFromMenuBar() {
  // The flag must be set before the request. A request without an event otherwise counts as a
  // plain quit, which only closes the windows.
  delegate_->setConfirmedMenuBarQuit();
  requestQuit();
}

bool QuillmereApp::eventFilter(QObject* watched, QEvent* event) {
  // Qt delivers a key press to the native window object before the focused widget, and this filter
  // sees both. Taking widgets only keeps one press from being handled twice.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+Q whatever the desktop's key scheme says its Quit is.
    if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q) ||
        key->matches(QKeySequence::Quit)) {
      if (trayAvailable_) {
        requestQuit();
      } else {
        askToQuit();
      }
      // Consumes the key, so no widget acts on it as well.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void QuillmereApp::askToQuit() {
  // Closing the windows would leave nothing on screen to come back to: the main window's own
  // quit controls ask instead.
  showMainWindow(*shell_);
  // The window was shown just above so that there is one to ask; the cast gives null, and nothing
  // is asked, if the shell has none.
  if (auto* content = qobject_cast<ContentView*>(shell_->mainWindow())) content->askToQuit();
}

// Follows the model's error: cleared closes the alert, changed while shown rewrites its text in
// place, and new queues one.
void QuillmereApp::showSessionOpenError() {
  const auto& error = model_->sessionOpenError();
  if (!error) {
    if (alert_) alert_->close();
    return;
  }
  if (alert_) {
    setOpenFailureMessage(*alert_, QString::fromStdString(*error));
    return;
  }
  // A shield's or a notification's opening brings the main window up right after the error:
  // the alert waits for the next turn, so that it belongs to that window and stays above it (and
  // then for the window to be placed, see showOpenFailureAlert).
  if (alertPending_) return;
  // Two errors in the same turn queue a single call, which then shows the later one because it
  // reads the model again.
  alertPending_ = true;
  QMetaObject::invokeMethod(this, [this] { presentSessionOpenError(); }, Qt::QueuedConnection);
}

void QuillmereApp::presentSessionOpenError() {
  // Cleared before any return, or no later error could queue an alert.
  alertPending_ = false;
  const auto& error = model_->sessionOpenError();
  // The error may have been cleared while the call was queued, in which case there is nothing to
  // show.
  if (!error || alert_) return;
  QWidget* main = shell_->mainWindow();
  // A hidden main window is not used as parent; the alert then stands alone. Dismissing it clears
  // the model's error, so the same failure can be reported again.
  alert_ = showOpenFailureAlert(main && main->isVisible() ? main : nullptr,
                                QString::fromStdString(*error),
                                [this](QMessageBox*) { model_->clearSessionOpenError(); });
}

}  // namespace qm
