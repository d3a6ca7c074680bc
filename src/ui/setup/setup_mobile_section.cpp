/*
 * Shows how to get the companion app, pairs a device inline and lists the paired devices with
 * their connection state. The step swaps two arrangements: the pairing view alone, or the pairing
 * row with the status block; isPairing_ records which one is up, and startPairing() and
 * endInlinePairing() are the ways between them. The status block follows the host through a
 * tracker for changes in devices and blocking state, and uses a ticker for connection states,
 * which also depend on the time. The ticker runs only while the block is visible and has devices.
 */
#include "ui/setup/setup_mobile_section.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMenu>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/bundle_info.h"
#include "platform/workspace.h"
#include "ui/controls/accessibility.h"
#include "ui/companion/companion_device_status.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

SymbolTextView* headlineLabel(const QString& symbol, const QString& text) {
  auto* label = symbolTextLabel(symbol, text, TextStyle::headline, Palette::primaryText);
  setAccessibleElement(label, QAccessible::Heading);
  return label;
}

GraphiteButton* symbolButton(const QString& title, const QString& symbol, QWidget* parent) {
  auto* button = new GraphiteButton(title, false, parent);
  button->setSymbol(symbol);
  return button;
}

// Opens `link` with the desktop's handler of its scheme; like a click on any link, what goes
// wrong is the handler's to show.
void openLink(const Workspace& workspace, const QString& link) {
  // The scheme is everything before the first colon, so "mailto:?body=x" looks up "mailto".
  // Without a handler for it nothing is opened.
  const std::string text = link.toStdString();
  if (auto handler = workspace.urlSchemeHandler(text.substr(0, text.find(':')))) {
    workspace.openURL(text, *handler, [](std::optional<std::string>) {});
  }
}

}  // namespace

// An empty result makes the step leave out its copy and share buttons.
std::optional<QString> companionAppStoreAddress() {
  auto address = BundleInfo::companionAppStoreURL();
  if (!address) return std::nullopt;
  return QString::fromStdString(*address);
}

// --- Device list and status line ------------------------------------------------------------

QString MobileSetupStatus::statusText(const MobileBlockingState& state) {
  // The order decides: a paused state wins over the rest, and waiting for setup wins over enabled.
  // With automatic on and setup not complete, the line says blocking will start after setup; once
  // setup is complete, the same state reads as enabled.
  if (state.isPaused) return QStringLiteral("Mobile blocking is paused.");
  if (state.shouldEnableAutomaticOnSetup || (state.automatic && !state.isSetupComplete)) {
    return QStringLiteral("Mobile blocking will start after setup.");
  }
  if (state.automatic) return QStringLiteral("Mobile blocking is enabled.");
  return QStringLiteral("Mobile blocking is off.");
}

// The button is left out when blocking is already automatic or will become so at setup. Pausing
// plays no part, so the button can stand beside the paused line.
bool MobileSetupStatus::showsEnableButton(const MobileBlockingState& state) {
  return !state.automatic && !state.shouldEnableAutomaticOnSetup;
}

MobileSetupStatus::MobileSetupStatus(CompanionHost& host, const Clock& clock,
                                     Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      host_(host),
      clock_(clock),
      ticker_(scheduler, 1, [this] { redrawStatuses(); }),
      redraw_(this, [this] { follow(); }) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  empty_ = wrappingLabel(QStringLiteral("No devices paired"), TextStyle::body,
                         Palette::secondaryText);
  outer->addWidget(empty_);

  devices_ = new QWidget(this);
  auto* column = new QVBoxLayout(devices_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  lines_ = new QVBoxLayout;
  lines_->setSpacing(kLineSpacing);
  column->addLayout(lines_);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(kSpacing);
  status_ = new PaletteLabel(QString(), styleFont(TextStyle::caption), Palette::secondaryText,
                             devices_);
  statusRow->addWidget(status_, 0, Qt::AlignVCenter);
  enable_ = new GraphiteButton(QStringLiteral("Enable Mobile Blocking"), false, devices_);
  connect(enable_, &QAbstractButton::clicked, this, [this] { enableMobileBlocking(host_); });
  statusRow->addWidget(enable_, 0, Qt::AlignVCenter);
  statusRow->addStretch(1);
  column->addLayout(statusRow);
  outer->addWidget(devices_);
  // Runs once all widgets exist, because it fills and shows or hides them, and it starts the
  // tracking.
  follow();
}

MobileSetupStatus::~MobileSetupStatus() = default;

std::vector<CompanionDeviceStatus*> MobileSetupStatus::deviceStatuses() const {
  return statuses_;
}

// Brings the whole block in line with the host. The lines must match the device list before names
// and statuses are written, since both are matched to devices by position.
void MobileSetupStatus::follow() {
  // Devices and blocking state are read inside one tracked call, so a change to either requests
  // another follow().
  const auto [devices, state] = tracker_.track(
      [this] { return std::pair(host_.devices(), MobileBlockingState::of(host_)); },
      [this] { redraw_.request(); });
  std::vector<Uuid> ids;
  for (const auto& device : devices) ids.push_back(device.id);
  // Names change in place; a new list of devices makes new lines.
  if (ids != shownDevices_ || lineWidgets_.size() != devices.size()) {
    // The ids are compared in order, so a list going from A, B to B, A also gets new lines, while
    // a renamed device keeps its line.
    shownDevices_ = ids;
    rebuildLines();
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // The name label is the line's first child, created before the status, so this search finds it
    // and not a label within the status.
    auto* name = lineWidgets_[i]->findChild<PaletteLabel*>();
    if (name) name->setText(QString::fromStdString(devices[i].name));
  }
  redrawStatuses();
  empty_->setVisible(devices.empty());
  devices_->setVisible(!devices.empty());
  status_->setText(statusText(state));
  enable_->setVisible(showsEnableButton(state));
  updateTicking();
}

// Makes one line per id in shownDevices_, keeping lineWidgets_ and statuses_ at equal length and
// in the same order. Both are emptied along with the layout so that they hold no pointers to the
// old lines. Names start empty and states as disconnected; follow() fills in both right after.
void MobileSetupStatus::rebuildLines() {
  clearLayout(*lines_);
  lineWidgets_.clear();
  statuses_.clear();
  for (std::size_t i = 0; i < shownDevices_.size(); ++i) {
    auto* line = new QWidget(devices_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kLineSpacing);
    auto* name = new PaletteLabel(QString(), styleFont(TextStyle::body, QFont::Medium),
                                  Palette::primaryText, line);
    row->addWidget(name, 0, Qt::AlignVCenter);
    auto* status =
        new CompanionDeviceStatus(CompanionHost::ConnectionStatus::disconnected, line);
    row->addWidget(status, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // One element for assistive technology: the name and the state together.
    setAccessibleElement(line, QAccessible::StaticText);
    lines_->addWidget(line);
    // A child created under an already visible parent starts hidden, so the line is shown
    // explicitly.
    line->show();
    lineWidgets_.push_back(line);
    statuses_.push_back(status);
  }
}

// Called by the ticker, by follow() and on showing, because a device's connection status is worked
// out for a given moment and can change without any change to the device list.
void MobileSetupStatus::redrawStatuses() {
  const double now = clock_.continuousSeconds();
  const auto& devices = host_.devices();
  // The host's list may differ in length from the lines on screen until follow() has run. With
  // three devices and two lines, only the first two are updated.
  for (std::size_t i = 0; i < devices.size() && i < statuses_.size(); ++i) {
    statuses_[i]->setStatus(devices[i].connectionStatus(now));
    const QString text = CompanionDeviceStatus::content(statuses_[i]->status()).text;
    // Reads as the device's name, a comma and the state text, and is renewed with each status so
    // that assistive technology gets the current one.
    lineWidgets_[i]->setAccessibleName(QString::fromStdString(devices[i].name) +
                                       QStringLiteral(", ") + text);
  }
}

void MobileSetupStatus::updateTicking() {
  // Needs shownDevices_ to be current, which is why follow() calls this at its end.
  ticker_.setRunning(isVisible() && !shownDevices_.empty());
}

void MobileSetupStatus::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The ticker stands still while the block is hidden, so the states are worked out anew before it
  // starts again.
  redrawStatuses();
  updateTicking();
}

void MobileSetupStatus::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // isVisible() is already false here after an ordinary hide, which stops the ticker. It stays
  // true when the window is merely minimised, so ticking goes on then.
  updateTicking();
}

// --- The step -----------------------------------------------------------------------------------

QString SetupMobileSection::emailLink(const QString& address) {
  // Encoding keeps characters of the address from being read as part of the mail link: "a&b=c"
  // becomes "a%26b%3Dc" and so stays whole within the body. The encoded form is plain ASCII, so
  // the Latin-1 conversion loses nothing.
  return QStringLiteral("mailto:?body=") + QString::fromLatin1(QUrl::toPercentEncoding(address));
}

SetupMobileSection::SetupMobileSection(CompanionHost& host, const Clock& clock,
                                       Scheduler& scheduler, SetupMobileOptions options,
                                       QWidget* parent)
    : QWidget(parent),
      host_(host),
      clock_(clock),
      scheduler_(scheduler),
      options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  // 1. Installing the companion app.
  auto* install = new QVBoxLayout;
  install->setSpacing(kInstallSpacing);
  install->addWidget(headlineLabel(QStringLiteral("ipad.landscape.and.iphone"),
                                   QStringLiteral("Install Quillmere")),
                     0, Qt::AlignLeft);
  install->addWidget(wrappingLabel(
      QStringLiteral("Install the iPhone or iPad app and choose the apps you want to block."),
      TextStyle::body, Palette::secondaryText));
  if (options_.appStoreAddress) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kButtonSpacing);
    // Made without title or symbol; redrawCopyButton() below supplies both, so the two looks of
    // the button are defined in one place.
    copy_ = symbolButton(QString(), QString(), this);
    connect(copy_, &QAbstractButton::clicked, this, [this] { copyAppStoreLink(); });
    buttons->addWidget(copy_, 0, Qt::AlignVCenter);
    share_ = symbolButton(QStringLiteral("Share App Store Link"),
                          QStringLiteral("square.and.arrow.up"), this);
    connect(share_, &QAbstractButton::clicked, this, [this] {
      // Not null here, as the share button exists only when there is an address.
      QMenu* menu = makeShareMenu();
      // popup() returns at once, so the menu has to delete itself when it closes; otherwise each
      // press would leave another one behind as a child of the section.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(share_->mapToGlobal(QPoint(0, share_->height())));
    });
    buttons->addWidget(share_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    install->addLayout(buttons);
    redrawCopyButton();
  }
  column->addLayout(install);

  // 2.
  column->addWidget(new GraphiteDivider(this));

  // 3. Pairing inline, or the pairing row and the device list.
  pairingArea_ = new QWidget(this);
  auto* pairingColumn = new QVBoxLayout(pairingArea_);
  pairingColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(pairingArea_);
  // Stays hidden and empty until startPairing() puts a pairing view into it.
  pairingArea_->hide();

  pairRow_ = new QWidget(this);
  auto* pairRow = new QHBoxLayout(pairRow_);
  pairRow->setContentsMargins(0, 0, 0, 0);
  pairRow->setSpacing(kPairRowSpacing);
  pairRow->addWidget(headlineLabel(QStringLiteral("link"),
                                   QStringLiteral("Pair with this computer")),
                     0, Qt::AlignVCenter);
  pairRow->addStretch(1);
  pairButton_ = symbolButton(QStringLiteral("Pair Device"), QStringLiteral("plus"), pairRow_);
  connect(pairButton_, &QAbstractButton::clicked, this, [this] { startPairing(); });
  pairRow->addWidget(pairButton_, 0, Qt::AlignVCenter);
  column->addWidget(pairRow_);

  status_ = new MobileSetupStatus(host_, clock_, scheduler_, this);
  column->addWidget(status_);
  column->addStretch(1);
}

SetupMobileSection::~SetupMobileSection() {
  // Going away while pairing inline withdraws the code, as leaving the step does; the pairing
  // view goes first so that it does not redraw inside a view that is being destroyed.
  if (!isPairing_) return;
  delete pairingView_;
  pairingView_ = nullptr;
  host_.cancelPairing();
}

// Asks the host on every call, but builds the pairing view only if none is up, so a second call
// cannot stack two views.
void SetupMobileSection::startPairing() {
  host_.startPairing();
  if (isPairing_) return;
  isPairing_ = true;
  // The view gets endInlinePairing() as its close action, the same way out that leaving the step
  // takes.
  pairingView_ = new CompanionPairingView(host_, CompanionPairingView::Mode::inlined,
                                          [this] { endInlinePairing(); }, clock_, scheduler_);
  pairingArea_->layout()->addWidget(pairingView_);
  pairRow_->hide();
  status_->hide();
  pairingArea_->show();
}

void SetupMobileSection::endInlinePairing() {
  if (!isPairing_) return;
  // Cleared before anything else, so a further call, such as the queued one from hideEvent() after
  // the close button was used, returns at once and does not cancel twice.
  isPairing_ = false;
  // Deleted later, not now: the view's own close button may be what led here.
  if (pairingView_) {
    // Hidden at once, because the deferred deletion leaves the view alive until control is back in
    // the event loop.
    pairingView_->hide();
    pairingView_->deleteLater();
    pairingView_ = nullptr;
  }
  host_.cancelPairing();
  pairingArea_->hide();
  pairRow_->show();
  status_->show();
}

void SetupMobileSection::copyAppStoreLink() {
  if (!options_.appStoreAddress) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  // The clipboard reports nothing back, so a write counts as accepted.
  clipboard->setText(*options_.appStoreAddress);
  // Nothing here sets this back, so the button keeps saying "Link Copied" for as long as the
  // section lives.
  didCopyLink_ = true;
  redrawCopyButton();
}

// Returns null without an address. The menu is a child of the section, and the caller shows it and
// arranges its deletion. The actions hold their own copy of the address but only a reference to
// the workspace, so a workspace given in the options must outlive the menu. Copying from this menu
// does not change the copy button.
QMenu* SetupMobileSection::makeShareMenu() {
  if (!options_.appStoreAddress) return nullptr;
  const QString address = *options_.appStoreAddress;
  const Workspace& workspace = options_.workspace ? *options_.workspace : Workspace::system();
  auto* menu = new QMenu(this);
  connect(menu->addAction(QString::fromUtf8(kCopyLinkTitle)), &QAction::triggered, menu,
          [address] { QGuiApplication::clipboard()->setText(address); });
  connect(menu->addAction(QString::fromUtf8(kOpenInBrowserTitle)), &QAction::triggered, menu,
          [&workspace, address] { openLink(workspace, address); });
  connect(menu->addAction(QString::fromUtf8(kSendByEmailTitle)), &QAction::triggered, menu,
          [&workspace, address] { openLink(workspace, emailLink(address)); });
  return menu;
}

void SetupMobileSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Leaving the step ends pairing; a minimised window does not. From the event loop, once the
  // hiding is over: the pairing view redraws when pairing ends.
  if (event->spontaneous() || !isPairing_) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // If the step is visible again by the time this runs, pairing carries on. With the section
        // as context object, the call is dropped if the section is destroyed first.
        if (!isVisible()) endInlinePairing();
      },
      Qt::QueuedConnection);
}

void SetupMobileSection::redrawCopyButton() {
  // Without an App Store address the button was never made.
  if (!copy_) return;
  copy_->setText(didCopyLink_ ? QStringLiteral("Link Copied")
                              : QStringLiteral("Copy App Store Link"));
  copy_->setSymbol(didCopyLink_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
  // Follows the visible title, so assistive technology also learns that the link was copied.
  copy_->setAccessibleName(copy_->text());
  // The two titles differ in length, so the layout is told to ask for the button's size again.
  copy_->updateGeometry();
}

}  // namespace qm
