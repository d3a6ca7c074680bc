#pragma once
// The main window: the overview dashboard under a toolbar ("Update Available" while the updater
// knows a newer version, and the settings button, also reached with Ctrl+,), and the guided setup
// presented over it as a window-modal sheet while setup is unfinished. Closing the sheet, which
// only its "Done" does, completes setup.
//
// Where the desktop has no tray to hold the quit controls, the window carries them under the
// overview, and the sheet under the setup; Ctrl+Q then asks their confirmation (`askToQuit`).
//
// The window is the application's one main window; the shell finds it by its object name, "main".
// `showingSetup` is view state of one window: it starts false, and the window's appearance raises
// it again whenever the window opens while setup is unfinished, with a fresh sheet each time.
// Main thread only.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "platform/observable.h"
#include "ui/setup/onboarding_view.h"
#include "ui/overview/overview_view.h"

namespace qm {

class AppModel;
class ApplicationShell;
class GraphiteButton;
class TrayQuitControls;

// The guided setup's sheet: fixed in size, closed neither with Escape nor from the window's
// title bar; only the setup's own "Done" ends it. It is a transient window of its main window,
// centred on it and kept above it, which also holds while the window manager places the main
// window after the sheet was shown.
class SetupSheet : public QDialog {
  Q_OBJECT

 public:
  // `quit`, when given, puts the quit controls under the setup (without the monitoring note, as
  // in the tray's setup panel).
  SetupSheet(AppModel& model, std::function<void()> onClose, OnboardingServices services,
             QWidget* parent, std::function<void()> quit = {});

  OnboardingView* onboarding() const { return onboarding_; }
  // Null without a quit action.
  TrayQuitControls* quitControls() const { return quit_; }
  // Centres the sheet on its main window.
  void centreOnParent();
  // Hides the sheet for good; the caller deletes it.
  void dismiss();

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  OnboardingView* onboarding_;
  TrayQuitControls* quit_ = nullptr;
  bool dismissing_ = false;
};

struct ContentViewServices {
  OverviewView::Services overview;
  OnboardingServices setup = {};
  // The version the updater found; "Update Available" shows while it holds one. Null: never.
  Observable<std::optional<std::string>>* availableVersion = nullptr;
  // Asks the updater to check, which shows the found update.
  std::function<void()> checkForUpdates = {};
  // Opens the Settings window.
  std::function<void()> openSettings = {};
  // The confirmed quit, given where no tray holds the quit controls: the window then carries
  // them.
  std::function<void()> quit = {};
};

class ContentView : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kWindowIdentifier = "main";
  static constexpr QSize kMinimumSize{720, 560};
  static constexpr int kToolbarPadding = 12;
  static constexpr int kToolbarSpacing = 8;
  static constexpr const char* kUpdateTitle = "Update Available";
  static constexpr const char* kUpdateHelp = "Open the available update";
  static constexpr const char* kSettingsTitle = "Settings";
  static constexpr const char* kSettingsHelp = "Settings (Ctrl+,)";

  // `model`, `shell` and the services must outlive the window.
  ContentView(AppModel& model, ApplicationShell& shell, ContentViewServices services,
              QWidget* parent = nullptr);
  ~ContentView() override;

  bool showingSetup() const { return showingSetup_; }
  // The presented sheet; null while none is.
  SetupSheet* setupSheet() const { return sheet_; }
  OverviewView* overview() const { return overview_; }
  // Null while no update is known.
  GraphiteButton* updateButton() const { return update_; }
  GraphiteButton* settingsButton() const { return settings_; }
  // The window's quit controls; null where the tray holds them.
  TrayQuitControls* quitControls() const { return quit_; }
  // Ctrl+Q without a tray: the quit confirmation, in the sheet while it is shown or waits to be,
  // else in the window. False where the window carries no quit controls.
  bool askToQuit();

  // The window's appearance: with setup unfinished, the task bar entry comes back, the sheet is
  // presented and the application activated. Nothing once setup is complete.
  void presentSetupIfNeeded();
  // The sheet's close action: completes setup and removes the sheet.
  void finishSetup();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void redrawToolbar();
  void removeSheet();
  // Shows the made sheet once the window is on screen, where the window manager has placed it.
  void showSheetWhenPlaced();

  AppModel& model_;
  ApplicationShell& shell_;
  ContentViewServices services_;
  bool showingSetup_ = false;
  QPointer<SetupSheet> sheet_;
  bool sheetWaitsForWindow_ = false;
  OverviewView* overview_;
  QWidget* toolbar_;
  GraphiteButton* update_ = nullptr;
  GraphiteButton* settings_;
  TrayQuitControls* quit_ = nullptr;
  ObservationToken versionSubscription_;
};

}  // namespace qm
