#pragma once
// The Chrome part of website blocking, in the settings window and in the guided setup: whether
// the Chrome-family browser is installed, runs and has the extension connected, what to do next,
// and buttons that open the browser or the extension's store page, registering the
// native-messaging host first.
//
// On Linux the browsers are Google Chrome and Chromium (`findChromeBrowsers`); the heading names
// each one found ("Google Chrome and Chromium" with both). Each has the host manifest, so an
// extension in any of them connects: the status, the titles and the buttons speak of the first
// one running, else of the first found (Google Chrome before Chromium). While shown, the section
// looks every 2 s (on its scheduler) which are installed and running; each look also writes the
// host manifest for every browser found, so that one started for the first time from here can
// start the host as soon as its extension is added. Main thread only.

#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scheduler.h"
#include "platform/workspace.h"
#include "web/chrome_browser.h"

class QVBoxLayout;

namespace qm {

class BrowserSettingsHeading;
class ProcessTable;
class Workspace;

// What the section asks of the computer; each must outlive the section. Unset members are the
// system's: the desktop's workspace, /proc, a Qt scheduler of the section's own and the host
// manifest's installer.
struct ChromeSectionServices {
  const Workspace* workspace = nullptr;
  const ProcessTable* processes = nullptr;
  Scheduler* scheduler = nullptr;
  // Registers the native-messaging host for these browsers; absent on success, else why not.
  std::function<std::optional<std::string>(const std::vector<ChromeBrowser>&)> installManifest;
};

class ChromeSettingsSection : public QWidget {
  Q_OBJECT

 public:
  using Services = ChromeSectionServices;

  static constexpr double kWatchInterval = 2;
  static constexpr int kSettingsSpacing = 10;
  static constexpr int kOnboardingSpacing = 12;

  static const QString kConnectedHint;
  static const QString kInstallHint;
  static const QString kSettingsInstalledHint;
  static const QString kOnboardingInstalledHint;
  static const QString kInstallThenRetryError;
  static const QString kRegistrationError;
  static const QString kStoreOpenError;

  // "Extension connected", "Extension not connected", "<browser> not installed", "<browser> is
  // closed": the browser's short name ("Chrome" or "Chromium").
  static QString statusTitle(bool browserIsRunning, bool isConnected, bool installed,
                             const QString& browserShortName);
  // Connected only while the browser runs too.
  static bool connected(bool browserIsRunning, bool isConnected) {
    return browserIsRunning && isConnected;
  }
  // The hint under the status: the install hint without a browser.
  static QString hint(bool installed, bool isOnboarding);
  // "Could not open Google Chrome." with the browser's name.
  static QString openBrowserError(const QString& browserName);
  // "Open Chrome" with the browser's short name.
  static QString openBrowserTitle(const QString& browserShortName);

  struct Buttons {
    bool openBrowser = false;
    bool openStore = false;
    bool storeProminent = false;
    friend bool operator==(const Buttons&, const Buttons&) = default;
  };
  static Buttons buttons(bool installed, bool browserIsRunning, bool isConnected,
                         bool isOnboarding);

  ChromeSettingsSection(std::string extensionID, bool isConnected, bool isOnboarding,
                        Services services = {}, QWidget* parent = nullptr);
  ~ChromeSettingsSection() override;

  // The model's connection flag, as the hosting view passes it anew.
  void setConnected(bool isConnected);

  // Looks of the watch after a started browser is still not seen running: it did not start (it
  // ended at once, or its starter found nothing to run), and the open action's error shows.
  static constexpr int kStartLooks = 2;

  // One look at the computer: the browsers found, whose manifests are written (a failure is left
  // to the store button to report), and which of them runs.
  void watchChrome();
  // Starts `browser`; a failure becomes the error.
  void openChrome(const ChromeBrowser& browser);
  // Registers the native-messaging host, then opens the store page with the browser found now
  // (the first running, else the first).
  void openChromeWebStore();

  // The browser the status and the buttons speak of; absent when none is installed.
  const std::optional<ChromeBrowser>& browser() const { return browser_; }
  bool browserIsRunning() const { return runningBrowser_.has_value(); }
  const std::optional<QString>& setupError() const { return setupError_; }
  bool isConnected() const { return connected(browserIsRunning(), isConnected_); }
  bool isWatching() const { return watchTimer_.has_value(); }
  BrowserSettingsHeading* heading() const { return heading_; }

 signals:
  // A look at the computer found Google Chrome or Chromium installed, or none, unlike the look
  // before (the first look always tells).
  void browserFoundChanged(bool found);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // `running`: the index in `browsers` of the first one running.
  void setState(std::vector<ChromeBrowser> browsers, std::optional<std::size_t> running,
                bool isConnected);
  void setSetupError(std::optional<QString> error);
  // After a browser was started: `failure` shows, and is logged, unless it runs by the last of
  // the next `kStartLooks` looks of the watch; it goes again when a later look sees it running.
  void expectBrowserToRun(QString failure);
  // How an open action ends: a browser that could not be started shows `failure` (and is
  // logged); a started one is awaited.
  WorkspaceCompletion openCompletion(QString failure);
  void rebuild();
  void fillBody();
  QString browserShortName() const;

  std::string extensionID_;
  bool isConnected_;
  bool isOnboarding_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Services services_;
  std::vector<ChromeBrowser> browsers_;  // every one found, as the heading names them
  std::optional<std::size_t> runningBrowser_;  // the first one running, by its index
  std::optional<ChromeBrowser> browser_;
  std::optional<QString> setupError_;
  // What the last look told of the browser's presence; absent before the first.
  std::optional<bool> toldBrowserFound_;
  std::optional<TimerId> watchTimer_;
  int startLooksLeft_ = 0;
  QString startFailure_;
  // The error shown is `startFailure_`, put there by the watch.
  bool startFailureShown_ = false;
  BrowserSettingsHeading* heading_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  // Open actions that finish later hold the section through this.
  std::shared_ptr<ChromeSettingsSection*> self_;
};

}  // namespace qm
