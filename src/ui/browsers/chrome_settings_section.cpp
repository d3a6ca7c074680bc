/*
 * Keeps a browser section in step with which Chrome browsers are installed, which one runs and
 * whether the extension is connected. While the section is shown, a repeating timer calls
 * watchChrome, which gathers fresh facts and hands them to setState, and that rebuilds the body if
 * something differs. The buttons open a browser or the store page through the workspace; its
 * completion either shows an error or starts a countdown of looks within which the browser must be
 * seen running. The error text, the flag that it came from a failed start and the looks left
 * depend on each other, so they have to be changed together.
 */
#include "ui/browsers/chrome_settings_section.h"

#include <QVBoxLayout>

#include "base/text.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/process_table.h"
#include "platform/qt_scheduler.h"
#include "platform/workspace.h"
#include "ui/browsers/browser_settings_heading.h"
#include "ui/browsers/browser_setup_status_row.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/keyboard_activation.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"
#include "web/chrome_native_host.h"

namespace qm {

const QString ChromeSettingsSection::kConnectedHint = QStringLiteral(
    "If a selected site doesn’t block, check Quillmere’s site access in Chrome’s Extensions menu.");
const QString ChromeSettingsSection::kInstallHint =
    QStringLiteral("Install Google Chrome to use the Quillmere extension.");
const QString ChromeSettingsSection::kSettingsInstalledHint = QStringLiteral(
    "Add Quillmere from the Chrome Web Store. If it’s already installed, enable it in Extensions → "
    "Manage Extensions. Keep Chrome open while Quillmere checks the connection.");
const QString ChromeSettingsSection::kOnboardingInstalledHint = QStringLiteral(
    "Add Quillmere from the Chrome Web Store, or enable it if it’s already installed. Keep Chrome "
    "open while we check the connection.");
const QString ChromeSettingsSection::kInstallThenRetryError =
    QStringLiteral("Install Google Chrome, then try again.");
const QString ChromeSettingsSection::kRegistrationError =
    QStringLiteral("Could not register the Quillmere connection for Chrome.");
const QString ChromeSettingsSection::kStoreOpenError =
    QStringLiteral("Could not open the Chrome Web Store.");


QString ChromeSettingsSection::statusTitle(bool browserIsRunning, bool isConnected,
                                           bool installed, const QString& browserShortName) {
  // For a running browser the connection alone decides the title; whether one is installed matters
  // only when none runs.
  if (browserIsRunning) {
    return isConnected ? QStringLiteral("Extension connected")
                       : QStringLiteral("Extension not connected");
  }
  // A closed browser is reported as closed even if the connection flag is still set.
  return installed ? browserShortName + QStringLiteral(" is closed")
                   : browserShortName + QStringLiteral(" not installed");
}

QString ChromeSettingsSection::hint(bool installed, bool isOnboarding) {
  if (!installed) return kInstallHint;
  return isOnboarding ? kOnboardingInstalledHint : kSettingsInstalledHint;
}

QString ChromeSettingsSection::openBrowserError(const QString& browserName) {
  return QStringLiteral("Could not open ") + browserName + u'.';
}

QString ChromeSettingsSection::openBrowserTitle(const QString& browserShortName) {
  return QStringLiteral("Open ") + browserShortName;
}

ChromeSettingsSection::Buttons ChromeSettingsSection::buttons(bool installed,
                                                              bool browserIsRunning,
                                                              bool isConnected,
                                                              bool isOnboarding) {
  if (!installed) return {};
  // Decided before the connection is looked at, so the guided setup offers the same buttons
  // whether or not the extension is connected.
  if (isOnboarding) return {false, true, false};
  if (connected(browserIsRunning, isConnected)) return {};
  return {!browserIsRunning, true, browserIsRunning};
}

ChromeSettingsSection::ChromeSettingsSection(std::string extensionID, bool isConnected,
                                             bool isOnboarding, Services services,
                                             QWidget* parent)
    : QWidget(parent),
      extensionID_(std::move(extensionID)),
      isConnected_(isConnected),
      isOnboarding_(isOnboarding),
      services_(std::move(services)),
      self_(std::make_shared<ChromeSettingsSection*>(this)) {
  // Services left out fall back to the system's own here, so the rest of the class uses them
  // without checking for null.
  if (!services_.workspace) services_.workspace = &Workspace::system();
  if (!services_.processes) services_.processes = &ProcessTable::system();
  if (!services_.scheduler) {
    ownScheduler_ = std::make_unique<QtScheduler>();
    services_.scheduler = ownScheduler_.get();
  }
  if (!services_.installManifest) {
    services_.installManifest = [](const std::vector<ChromeBrowser>& browsers) {
      return ChromeNativeHost::installManifest(browsers);
    };
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(isOnboarding_ ? kOnboardingSpacing : kSettingsSpacing);
  // The name and the missing icon are placeholders; fillBody sets both from the browsers found.
  heading_ = new BrowserSettingsHeading(qText(kChromeBrowserName), std::nullopt,
                                        QStringLiteral("globe"));
  outer->addWidget(heading_);
  // The body is a widget of its own, so a rebuild can replace everything under the heading while
  // the heading stays.
  body_ = new QWidget;
  layout_ = new QVBoxLayout(body_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(outer->spacing());
  outer->addWidget(body_);
  // No browser has been looked for yet, so this first body says that none is installed until
  // showEvent takes the first look.
  rebuild();
}

ChromeSettingsSection::~ChromeSettingsSection() {
  *self_ = nullptr;
  // The timer's callback holds a bare this. Destroying a visible section does not reach hideEvent,
  // because virtual calls from the base destructor no longer arrive in this class.
  if (watchTimer_) services_.scheduler->cancel(*watchTimer_);
}

void ChromeSettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A second show event with no hide in between would otherwise start another timer and lose the
  // id of the first.
  if (watchTimer_) return;
  // Looks at once, so the section does not go on showing what it knew before it was hidden until
  // the timer fires.
  watchChrome();
  watchTimer_ =
      services_.scheduler->repeat(kWatchInterval, kWatchInterval, [this] { watchChrome(); });
}

void ChromeSettingsSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Looks are counted by the timer, so a wait for a browser to start pauses here too and goes on
  // when the section is shown again.
  if (watchTimer_) services_.scheduler->cancel(*watchTimer_);
  watchTimer_.reset();
}

void ChromeSettingsSection::setConnected(bool isConnected) {
  // setState takes the list by value, so passing the very member it then overwrites is harmless.
  setState(browsers_, runningBrowser_, isConnected);
}

// Each look also installs the connection manifest for the browsers found, so a browser installed
// while the section is open is registered without a click. A failure is dropped here;
// openChromeWebStore repeats the call and reports it.
void ChromeSettingsSection::watchChrome() {
  std::vector<ChromeBrowser> browsers = findChromeBrowsers(*services_.workspace);
  (void)services_.installManifest(browsers);
  // The result is an index into this list, so list and index must go to setState together.
  const std::optional<std::size_t> running =
      firstRunningChromeBrowser(browsers, *services_.processes);
  // Worked out before the list is moved away in the next statement.
  const bool found = !browsers.empty();
  setState(std::move(browsers), running, isConnected_);
  // Announced on a change alone, and after setState, so a listener that reads the section finds it
  // up to date.
  if (toldBrowserFound_ != found) {
    toldBrowserFound_ = found;
    emit browserFoundChanged(found);
  }
  // A slow start (a cold sandboxed browser, a loaded machine) may outlast the looks: once the
  // browser is seen running, the failure they showed no longer holds.
  if (running && startFailureShown_) setSetupError(std::nullopt);
  if (startLooksLeft_ == 0) return;
  // Each look that misses the browser uses up one of those left. With 3 left, the first two misses
  // pass quietly and the third logs and shows the failure.
  if (running) {
    startLooksLeft_ = 0;
  } else if (--startLooksLeft_ == 0) {
    Logger(BundleInfo::bundleIdentifier(), "Browser")
        .error("The browser was started but does not run: " + startFailure_.toStdString());
    setSetupError(startFailure_);
    // Has to follow setSetupError, which clears this flag; set before it, the message would stay
    // after the browser was at last seen running.
    startFailureShown_ = true;
  }
}

// Makes the callback for an open that may finish after the section is gone. The same failure text
// serves an open that reports an error and a browser that is never seen running afterwards.
WorkspaceCompletion ChromeSettingsSection::openCompletion(QString failure) {
  return [self = std::weak_ptr(self_), failure](std::optional<std::string> error) {
    auto section = self.lock();
    // Both tests are needed: the lock fails once the shared cell is freed, while a cell still held
    // elsewhere contains null from the start of the destructor on.
    if (!section || !*section) return;
    if (error) {
      // It may name the program of a desktop entry, which any program can write.
      Logger(BundleInfo::bundleIdentifier(), "Browser").error(loggableText(*error));
      (*section)->setSetupError(failure);
    } else {
      (*section)->expectBrowserToRun(failure);
    }
  };
}

// An open that reported no error does not prove that the browser runs, so the next kStartLooks
// looks have to find it; watchChrome does the counting.
void ChromeSettingsSection::expectBrowserToRun(QString failure) {
  startFailure_ = std::move(failure);
  startLooksLeft_ = kStartLooks;
}

void ChromeSettingsSection::setState(std::vector<ChromeBrowser> browsers,
                                     std::optional<std::size_t> running, bool isConnected) {
  // Read before the members change, to notice the connection coming up. The parameter hides the
  // method of the same name, hence this->.
  bool wasConnected = this->isConnected();
  bool changed =
      browsers != browsers_ || running != runningBrowser_ || isConnected != isConnected_;
  browsers_ = std::move(browsers);
  runningBrowser_ = running;
  browser_.reset();
  // A running browser stands for the section if there is one, else the first in the list. The
  // index must belong to the list just stored.
  if (!browsers_.empty()) browser_ = browsers_[running.value_or(0)];
  isConnected_ = isConnected;
  // A connection coming up settles whatever went wrong on the way there.
  if (!wasConnected && this->isConnected()) {
    // Cleared directly and not through setSetupError, which would rebuild on its own; the one
    // rebuild below then shows the connection and the vanished error together.
    setupError_.reset();
    startFailureShown_ = false;
    startLooksLeft_ = 0;
  }
  // Looks repeat for as long as the section is shown, so one that finds nothing new must not
  // replace the buttons while the user is on them.
  if (changed) rebuild();
}

void ChromeSettingsSection::setSetupError(std::optional<QString> error) {
  // A new action, or a connection, settles what an earlier start was awaited for.
  if (!error) startLooksLeft_ = 0;
  // Cleared even if the text stays the same, since the message no longer stems from a failed start
  // unless watchChrome says so right afterwards.
  startFailureShown_ = false;
  if (error == setupError_) return;
  setupError_ = std::move(error);
  rebuild();
}

void ChromeSettingsSection::openChrome(const ChromeBrowser& browser) {
  // Drops the earlier message and, with it, the wait for any earlier start, so an old countdown
  // cannot report a failure for this one.
  setSetupError(std::nullopt);
  services_.workspace->openApplication(browser.entry,
                                       openCompletion(openBrowserError(qText(browser.name))));
}

void ChromeSettingsSection::openChromeWebStore() {
  setSetupError(std::nullopt);
  // Looks afresh instead of using browsers_, which is as old as the last look: a browser may have
  // been removed or added since.
  const std::vector<ChromeBrowser> browsers = findChromeBrowsers(*services_.workspace);
  if (browsers.empty()) return setSetupError(kInstallThenRetryError);
  // A result that tests true is a failure. It stops here, before the store opens, because an
  // extension added without the manifest would have no registered connection to use.
  if (services_.installManifest(browsers)) return setSetupError(kRegistrationError);
  // The store page opens in the browser the user has open, where the extension is added.
  const std::size_t chosen =
      firstRunningChromeBrowser(browsers, *services_.processes).value_or(0);
  services_.workspace->openURL(chromeWebStoreURL(extensionID_), browsers[chosen].entry,
                               openCompletion(kStoreOpenError));
}

QString ChromeSettingsSection::browserShortName() const {
  // The texts need a name even when no browser is found, as in the "not installed" title, so
  // Chrome's own is used then.
  return qText(browser_ ? std::string_view(browser_->shortName) : kChromeBrowserShortName);
}

void ChromeSettingsSection::rebuild() {
  // A failed open shows its error through a rebuild: the button pressed keeps the keyboard.
  rebuildKeepingFocus(*body_, [this] { fillBody(); });
}

void ChromeSettingsSection::fillBody() {
  clearLayout(*layout_);
  // The heading names the whole list and takes the icon of its first entry, while the texts below
  // follow browser_, which prefers a running one.
  heading_->setBrowser(
      qText(chromeBrowserNames(browsers_)),
      browsers_.empty() ? std::nullopt : desktopEntryIcon(browsers_.front().entry.icon));

  bool installed = browser_.has_value();
  // The title and the buttons take the raw flag and weigh it against the running browser
  // themselves; the symbol, colour and early return below use this combined answer.
  bool isConnectedNow = isConnected();
  QString title = statusTitle(browserIsRunning(), isConnected_, installed, browserShortName());
  Buttons shown = buttons(installed, browserIsRunning(), isConnected_, isOnboarding_);
  // The error and the store button are lambdas because the two layouts place them in opposite
  // order: the guided setup shows the error above the button, the settings below it.
  auto addError = [this] {
    if (setupError_) layout_->addWidget(wrappingLabel(*setupError_, TextStyle::callout,
                                                      Palette::warning));
  };
  auto addStoreButton = [&] {
    if (!shown.openStore) return;
    auto* button = new GraphiteButton(QStringLiteral("Open Chrome Web Store"),
                                      shown.storeProminent);
    button->setObjectName(QStringLiteral("openStore"));
    connect(button, &QAbstractButton::clicked, this, [this] { openChromeWebStore(); });
    layout_->addWidget(button, 0, Qt::AlignLeft);
  };

  if (isOnboarding_) {
    layout_->addWidget(wrappingLabel(hint(installed, true), TextStyle::body,
                                     Palette::secondaryText));
    // The row is given complete or pending and never current, so it does not animate here.
    layout_->addWidget(new BrowserSetupStatusRow(
        title, isConnectedNow ? BrowserSetupStatusRow::Status::complete
                              : BrowserSetupStatusRow::Status::pending));
    addError();
    addStoreButton();
    return;
  }

  SymbolTextLayout status;
  status.symbol = isConnectedNow ? QStringLiteral("checkmark.circle.fill")
                                 : QStringLiteral("circle.dotted");
  status.symbolFont = styleFont(TextStyle::body);
  status.text = title;
  status.font = styleFont(TextStyle::body);
  auto* statusView = new SymbolTextView(
      status, isConnectedNow ? Palette::success : Palette::secondaryText);
  statusView->setAccessibleName(title);
  layout_->addWidget(statusView, 0, Qt::AlignLeft);
  // Once connected, the settings show just the status and a hint; neither buttons nor an error
  // follow.
  if (isConnectedNow) {
    layout_->addWidget(wrappingLabel(kConnectedHint, TextStyle::callout, Palette::secondaryText));
    return;
  }
  layout_->addWidget(wrappingLabel(hint(installed, false), TextStyle::callout,
                                   Palette::secondaryText));
  if (shown.openBrowser) {
    auto* button = new GraphiteButton(openBrowserTitle(browserShortName()), true);
    button->setObjectName(QStringLiteral("openBrowser"));
    // The button keeps a copy of the browser it was labelled with, since a later look may reset
    // browser_ or point it at another one.
    connect(button, &QAbstractButton::clicked, this, [this, browser = *browser_] {
      openChrome(browser);
    });
    layout_->addWidget(button, 0, Qt::AlignLeft);
  }
  addStoreButton();
  addError();
}

}  // namespace qm
