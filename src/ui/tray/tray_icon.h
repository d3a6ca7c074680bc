#pragma once
// The application's tray presence: a `QSystemTrayIcon` (a StatusNotifierItem over D-Bus where a
// host exists, an XEmbed icon otherwise) that shows the menu-bar mark of the model's status with
// the status title as tooltip, and the tray window it opens and closes when activated.
//
// The application makes one for its whole life:
//
//     TrayIcon tray(model, shell, {
//         .views = {launcher, clock, mainScheduler, &icons},
//         .companion = &companionHost,            // optional
//         .readiness = &setupReadiness,            // optional
//         .selectSettingsSection = [&](SettingsSection s) { settings.selection().set(s); },
//         .openSettingsWindow = [&] { settings.open(); },
//         .availableVersion = &updater.availableVersion,
//         .checkForUpdates = [&] { updater.checkForUpdates(); },
//         .quit = [&] { quitFromMenuBar(); }});
//     if (!tray.available()) showTheMainWindowAtLaunch();
//
// The tray owns the application's one `TrayStatusLabel`, which also shows the main window
// for every overview request: make no other. Where no tray host exists at all, `available()` is
// false and that is logged once; the label still serves overview requests. Main thread only.

#include <QObject>

#include <memory>

#include "ui/tray/tray_view.h"

class QSystemTrayIcon;

namespace qm {

class AppModel;
class Appearance;
class ApplicationShell;
class TrayStatusLabel;
class TrayWindow;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kNoTrayMessage =
      "No system tray is available; the main window opens at launch instead";

  // Shows the icon. `model`, `shell` and the services must outlive the tray.
  TrayIcon(AppModel& model, ApplicationShell& shell, TrayViewServices services,
           QObject* parent = nullptr);
  ~TrayIcon() override;

  // Whether the desktop has a tray to show the icon in; without one the user would never see
  // the application, so it opens its main window at launch instead.
  bool available() const { return available_; }

  QSystemTrayIcon* systemTrayIcon() const { return icon_.get(); }
  TrayStatusLabel* label() const { return label_; }
  TrayWindow* window() const { return window_.get(); }

  // What activating the icon does: opens or closes the tray window.
  void toggleWindow();

  // Draws the icon for the desktop's colour scheme as `appearance` reads it from the portal (not
  // the application's own appearance: the panel is the desktop's), now and whenever it changes.
  // Where the desktop's StatusNotifierItem host recolours symbolic icons (`recoloursSymbolic`),
  // the icon is the installed symbolic icon instead. `appearance` must outlive the tray.
  void followDesktopScheme(Appearance& appearance, bool recoloursSymbolic);

  // Whether the desktop named by `currentDesktop` ($XDG_CURRENT_DESKTOP, a colon-separated list)
  // has a StatusNotifierItem host that recolours symbolic icons: KDE Plasma and GNOME (whose
  // tray is the AppIndicator extension).
  static bool recoloursSymbolicIcons(const QString& currentDesktop);

 private:
  bool available_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  TrayStatusLabel* label_;
  std::unique_ptr<TrayWindow> window_;
};

}  // namespace qm
