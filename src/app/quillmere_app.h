#pragma once
// The application object: it makes the one central model over the desktop's real services, the
// updater, the main window (made on request, "Quillmere", 900 × 760 at first, never smaller than
// its content's 720 × 560), the one Settings window with the application's selected section, the
// menu-bar item with its panel, and the alert that reports a failed session opening. Made once
// per process, after the QApplication, in the application role only.
//
// The main window opens by itself at launch only while the guided setup is unfinished, or when the
// desktop has no tray to hold the menu-bar item; it then carries the quit controls itself. Nothing
// of a window is restored from an earlier run. Main thread only.

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string_view>

#include "app/process_role.h"
#include "app/quillmere_app_delegate.h"
#include "platform/helper_launch.h"
#include "platform/login_item_service.h"
#include "platform/observable.h"
#include "platform/qt_scheduler.h"
#include "platform/secret_store.h"
#include "ui/controls/website_icon.h"
#include "ui/settings/settings_section.h"


namespace qm {

class AppBlockingTeardown;
class AppModel;
class AppUpdater;
class Appearance;
class BrowserURLHandler;
class ChromeHostRegistration;
class QtApplicationWindows;
class TrayIcon;
class ApplicationShell;
class FileUserDefaults;
class LinuxAppModelServices;
class QtApplicationShell;
class SettingsWindow;
class UserDefaults;
class WebsiteIconCache;

// What the application takes from outside besides the desktop's services. The application owns
// each and lets it go before the Qt application ends, so nothing of it outlives the event loop or
// keeps the home of an earlier application.
struct QuillmereAppDependencies {
  // What starts the programs of the "Open …" buttons (the desktop's notification settings, its
  // startup applications). Unset: a launcher that watches them on the main thread.
  std::unique_ptr<HelperLauncher> helpers;
  // Where the views get website icons. Unset: the user's website icon cache, which fetches each
  // icon from its website over HTTPS and keeps it in the cache folder of the home it was made in.
  WebsiteIconSource websiteIcons;
  // The registration at login. Unset: the autostart entry of this program in the configuration
  // folder of the home it was made in, opening its settings through `helpers`.
  std::unique_ptr<LoginItemService> loginItems;
  // Where the companion host keeps its registry of paired devices. Unset: the user's Secret
  // Service (the login keyring), which the session bus may start for the first call.
  std::unique_ptr<SecretStore> secrets;
};

class QuillmereApp : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kMainWindowTitle = "Quillmere";
  static constexpr int kDefaultWidth = 900;
  static constexpr int kDefaultHeight = 760;
  static constexpr const char* kUpdateAvailableTitle = "Update Available…";
  static constexpr const char* kCheckForUpdatesTitle = "Check for Updates…";

  // The store is the user's defaults file.
  explicit QuillmereApp(QuillmereAppDependencies dependencies = {}, QObject* parent = nullptr);
  ~QuillmereApp() override;
  QuillmereApp(const QuillmereApp&) = delete;
  QuillmereApp& operator=(const QuillmereApp&) = delete;

  AppModel& model() { return *model_; }
  AppUpdater& updater() { return *updater_; }
  UserDefaults& defaults();
  ApplicationShell& shell();
  SettingsWindow& settingsWindow() { return *settings_; }
  LinuxAppModelServices& services() { return *services_; }
  // The section the Settings window shows; kept for the whole process.
  SettingsSection settingsSection() const;
  void setSettingsSection(SettingsSection section);
  // Whether the desktop shows the tray item; known once launched.
  bool hasTray() const { return trayAvailable_; }
  // The tray item; null before the launch.
  TrayIcon* tray() const { return tray_.get(); }

  QuillmereAppDelegate& delegate() { return *delegate_; }

  // Launching: the delegate's steps (the appearance, the update availability, the browser's host
  // manifest, the model's start), the tray item, then the main window where the launch presents
  // it.
  void launch();

  // What a launch asked of this process, its own or a later one's: a URL goes to the URL handler,
  // a plain launch reopens the application.
  void handleLaunchRequest(const LaunchRequest& request);
  // A quit request: the application's own controls without an event, the system's with one.
  void requestQuit(const std::optional<QuitEvent>& event = std::nullopt);

  // Opens the Settings window on the selected section.
  void openSettings();
  // Asks the updater to check, after bringing the application forward.
  void checkForUpdates();
  // The menu bar's confirmed quit: the teardown, then the end of the process.
  void quitFromMenuBar();
  // Ctrl+Q where no tray holds the quit controls: the main window comes forward with its quit
  // confirmation (the setup sheet's, while that is shown). With a tray Ctrl+Q is the plain quit.
  void askToQuit();
  // Set by the process entry: ends the event loop once the teardown is over.
  void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }

  // The update commands, which Linux has no application menu for: the tray icon's context menu.
  // "Update Available…" shows while a version is known; "Check for Updates…" is disabled while
  // the updater cannot check. Both bring the application forward and check.
  QMenu& updateCommands() { return updateCommands_; }
  QAction* updateAvailableAction() const { return updateAvailable_; }
  QAction* checkForUpdatesAction() const { return checkForUpdates_; }

  // The alert "Couldn’t open session" shown for the model's session opening error, over the main
  // window when that is shown; null while none is (also during the turn it waits for the main
  // window).
  QMessageBox* sessionOpenAlert() const { return alert_; }

 private:
  QWidget* makeMainWindow();
  // Opens the Settings window on the selected section, or raises the open one.
  void showSettingsWindow();
  void showSessionOpenError();
  void presentSessionOpenError();
  void makeTray();
  void makeUpdateCommands();
  void refreshUpdateCommands();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QtScheduler scheduler_;
  // Made before, so gone after, every view and service that asks them.
  std::unique_ptr<HelperLauncher> helpers_;
  std::unique_ptr<WebsiteIconCache> websiteIconCache_;  // the default icon source's
  WebsiteIconSource websiteIcons_;
  std::unique_ptr<LoginItemService> loginItems_;
  std::unique_ptr<SecretStore> secrets_;
  std::unique_ptr<FileUserDefaults> defaults_;
  LinuxAppModelServices* services_ = nullptr;  // owned by the model
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<AppUpdater> updater_;
  std::unique_ptr<Appearance> appearance_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<QtApplicationShell> shell_;
  std::unique_ptr<TrayIcon> tray_;
  bool trayAvailable_ = false;
  std::function<void()> terminate_;
  std::unique_ptr<QtApplicationWindows> windows_;
  std::unique_ptr<AppBlockingTeardown> teardown_;
  // Started by the launch: the Chrome host's manifest for every browser, installed then or later.
  std::unique_ptr<ChromeHostRegistration> chromeHost_;
  std::unique_ptr<QuillmereAppDelegate> delegate_;
  std::unique_ptr<BrowserURLHandler> urlHandler_;
  QPointer<QMessageBox> alert_;
  bool alertPending_ = false;
  QMenu updateCommands_;
  QAction* updateAvailable_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
  ObservationToken versionSubscription_;
  ObservationToken canCheckSubscription_;
};

}  // namespace qm
