/*
 * Draws one device row and keeps it in step with the clock. The toggle only displays a state:
 * clicks, keys and assistive technology end in callbacks that the row wires to its binding and
 * actions. Everything shown is derived in refresh() from the stored device, the setup flag, the
 * binding and the time now. refresh() runs on a new device, on each tick while the row is shown,
 * on showing and before a context menu is made. The binding and the actions are called without a
 * check for empty, so they must be filled in, the binding's get before construction.
 */
#include "ui/companion/companion_device_row.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/blocking/blocking_checkbox.h"
#include "ui/companion/companion_device_status.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"
#include "ui/settings/app_rules_editor.h"

namespace qm {

// ---- CompanionDeviceToggle

CompanionDeviceToggle::CompanionDeviceToggle(CompanionHost::ConnectionStatus status,
                                             QWidget* parent)
    : QAbstractButton(parent) {
  // The button is not checkable, so Qt never flips a state of its own on a click. The shown state
  // is isOn_, which changes only through setContent().
  installAccessibilityInterfaces();
  setCheckable(false);
  setFocusPolicy(Qt::StrongFocus);
  setFont(styleFont(TextStyle::body));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setToolTip(qText(kHint));
  setAccessibleDescription(qText(kHint));
  connect(this, &QAbstractButton::clicked, this, &CompanionDeviceToggle::accessibilityToggle);

  // The label after the box and the symbol, laid out by the layout so the name can shorten.
  auto* row = new QHBoxLayout(this);
  // Leaves room for what paintEvent() draws by hand: 16 + 6 + 4 + 20 + 4 = 50 pixels before the
  // name. A change to one of these sizes must be made in both places.
  row->setContentsMargins(kBoxSize + kBoxGap + kLabelIndent + kSymbolSize + kLabelSpacing, 0, 0,
                          0);
  row->setSpacing(kLabelSpacing);
  name_ = new PaletteLabel(QString(), font(), Palette::primaryText, this);
  name_->setElideMode(Qt::ElideRight);
  row->addWidget(name_, 0, Qt::AlignVCenter);
  status_ = new CompanionDeviceStatus(status, this);
  status_->setContentsMargins(4, 0, 0, 0);
  row->addWidget(status_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  // Clicks anywhere on the label switch the box.
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The name and the status would otherwise receive the mouse presses themselves, and the button
  // under them would miss the click.
  status_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setMinimumHeight(kSymbolSize);
}

// Takes over everything the toggle shows in one call. It is called on each refresh, even when
// nothing changed, so the accessibility event is sent only when the box really flips.
void CompanionDeviceToggle::setContent(const QString& name, const QString& symbol, bool isOn,
                                       CompanionHost::ConnectionStatus status) {
  const bool stateChanged = isOn != isOn_;
  name_->setText(name);
  // The name first, so it is what assistive technology reads.
  setAccessibleName(name);
  setText(name);
  symbol_ = symbol;
  isOn_ = isOn;
  status_->setStatus(status);
  if (stateChanged) {
    // Sent after isOn_ is stored, so a screen reader that asks back through accessibilityChecked()
    // gets the new value. The event names only which state changed, not its value.
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
  update();
}

// The single way to switch: the clicked signal and assistive technology both come here. It only
// asks; the box is redrawn by the next setContent().
void CompanionDeviceToggle::accessibilityToggle() {
  if (onToggle_) onToggle_();
}

QStringList CompanionDeviceToggle::accessibilityActionNames() const {
  return {qText(kRenameAction), qText(kRemoveAction)};
}

// Matches the action by the same text that accessibilityActionNames() returned; an unknown name
// does nothing.
void CompanionDeviceToggle::accessibilityAction(const QString& action) {
  if (action == qText(kRenameAction) && onRename_) onRename_();
  if (action == qText(kRemoveAction) && onRemove_) onRemove_();
}

// The whole rectangle counts as the button, including the empty stretch after the status.
bool CompanionDeviceToggle::hitButton(const QPoint& position) const {
  return rect().contains(position);
}

void CompanionDeviceToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Box and symbol are centred on the same line. In a toggle 20 pixels high the middle is 10, so
  // the box starts at 2 and the symbol at 0.
  const qreal middle = height() / 2.0;
  QRectF box(0.5, middle - kBoxSize / 2.0, kBoxSize, kBoxSize);
  paintCheckBox(painter, box, isOn_);
  if (hasFocus()) paintCheckBoxFocusRing(painter, box);
  // Starts at 0.5 + 16 + 6 + 4 = 26.5 and ends at 46.5, just before the name's margin of 50.
  QRectF symbolRect(box.right() + kBoxGap + kLabelIndent, middle - kSymbolSize / 2.0,
                    kSymbolSize, kSymbolSize);
  drawSymbol(painter, symbolRect, symbol_.toStdString(), QFont::Normal,
             QBrush(Palette::secondaryText()));
}

// ---- CompanionDeviceRow

QString CompanionDeviceRow::symbol(const std::optional<CompanionProtocol::DeviceKind>& kind) {
  if (!kind) return QStringLiteral("ipad.landscape.and.iphone");
  return *kind == CompanionProtocol::DeviceKind::phone ? QStringLiteral("iphone")
                                                        : QStringLiteral("ipad.landscape");
}

bool CompanionDeviceRow::canTestNow(bool isSetupComplete, bool canTest,
                                    CompanionHost::ConnectionStatus status) {
  // Only a plain disconnected state blocks the test. A device that is connecting passes, although
  // its caption begins with "Disconnected".
  return isSetupComplete && canTest && status != CompanionHost::ConnectionStatus::disconnected;
}

QString CompanionDeviceRow::removeButtonLabel(const std::string& name) {
  return QStringLiteral("Remove ") + QString::fromStdString(name);
}

std::vector<CompanionDeviceRow::MenuEntry> CompanionDeviceRow::contextMenuEntries(
    bool isBlockingEnabled, bool canTestNow) {
  using Action = MenuEntry::Action;
  // Only the test entry can be disabled. The first entry's title names the change it will make,
  // not the present state.
  return {
      {isBlockingEnabled ? QStringLiteral("Disable Blocking") : QStringLiteral("Enable Blocking"),
       Action::toggleBlocking, true, false},
      {QStringLiteral("Rename…"), Action::rename, true, false},
      {qText(kTestBlockingTitle), Action::testBlocking, canTestNow, false},
      {QStringLiteral("Remove Device"), Action::remove, true, true},
  };
}

CompanionDeviceRow::CompanionDeviceRow(CompanionHost::Device device, bool isSetupComplete,
                                       Binding isBlockingEnabled, Actions actions,
                                       const Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      device_(std::move(device)),
      isSetupComplete_(isSetupComplete),
      isBlockingEnabled_(std::move(isBlockingEnabled)),
      actions_(std::move(actions)),
      clock_(clock),
      ticker_(scheduler, 1, [this] { refresh(); }) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  line_ = new QWidget(this);
  line_->setMinimumHeight(kMinimumLineHeight);
  auto* row = new QHBoxLayout(line_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kLineSpacing);
  // The status here is only a starting value; setDevice() at the end of the constructor replaces
  // it with the computed one.
  toggle_ = new CompanionDeviceToggle(CompanionHost::ConnectionStatus::disconnected, line_);
  // Reads the binding at the moment of the click, so the flip starts from the current value and
  // not from the one last drawn.
  toggle_->setOnToggle([this] { isBlockingEnabled_.set(!isBlockingEnabled_.get()); });
  toggle_->setOnRename([this] { actions_.rename(); });
  toggle_->setOnRemove([this] { actions_.confirmRemoval(); });
  row->addWidget(toggle_, 1);
  testButton_ = new GraphiteButton(qText(kTestBlockingTitle), false, line_);
  // There is no second check here: the button's enabled state, set by refresh(), is what holds
  // back a test that cannot start.
  connect(testButton_, &QAbstractButton::clicked, this, [this] { actions_.testBlocking(); });
  row->addWidget(testButton_, 0, Qt::AlignVCenter);
  removeButton_ = new SymbolSquareButton(QStringLiteral("minus"), kRemoveButtonSize, line_);
  connect(removeButton_, &QAbstractButton::clicked, this, [this] { actions_.confirmRemoval(); });
  row->addWidget(removeButton_, 0, Qt::AlignVCenter);
  column->addWidget(line_);

  hint_ = wrappingLabel(qText(kDisconnectedHint), TextStyle::caption, Palette::secondaryText);
  hint_->setContentsMargins(kHintIndent, 0, 0, kHintBottom);
  column->addWidget(hint_);

  // Needs the toggle, both buttons and the hint to exist, so it comes last. The device is passed
  // by value, so device_ is refilled from a copy.
  setDevice(device_, isSetupComplete_);
}

void CompanionDeviceRow::setDevice(CompanionHost::Device device, bool isSetupComplete) {
  device_ = std::move(device);
  isSetupComplete_ = isSetupComplete;
  const QString label = removeButtonLabel(device_.name);
  removeButton_->setToolTip(label);
  removeButton_->setAccessibleName(label);
  refresh();
}

void CompanionDeviceRow::refresh() {
  // The status is worked out from the stored device and the time, so it can change between two
  // ticks without a new device. The lines below depend on it and must follow.
  status_ = device_.connectionStatus(clock_.continuousSeconds());
  canTestNow_ = canTestNow(isSetupComplete_, device_.canTest(), status_);
  toggle_->setContent(QString::fromStdString(device_.name), symbol(device_.kind),
                      isBlockingEnabled_.get(), status_);
  testButton_->setEnabled(canTestNow_);
  hint_->setVisible(status_ == CompanionHost::ConnectionStatus::disconnected);
}

QMenu* CompanionDeviceRow::makeContextMenu() {
  // Brings canTestNow_ up to date first, so the test entry is not enabled by a status up to a
  // second old.
  refresh();
  auto* menu = new QMenu(this);
  const bool isOn = isBlockingEnabled_.get();
  for (const MenuEntry& entry : contextMenuEntries(isOn, canTestNow_)) {
    QAction* action = menu->addAction(entry.title);
    action->setEnabled(entry.enabled);
    switch (entry.action) {
      case MenuEntry::Action::toggleBlocking:
        // Sets the opposite of the value the title was made from. If the switch changes while the
        // menu is open, "Disable Blocking" still disables, where a fresh flip could do the
        // reverse.
        connect(action, &QAction::triggered, this, [this, isOn] { isBlockingEnabled_.set(!isOn); });
        break;
      case MenuEntry::Action::rename:
        connect(action, &QAction::triggered, this, [this] { actions_.rename(); });
        break;
      case MenuEntry::Action::testBlocking:
        connect(action, &QAction::triggered, this, [this] { actions_.testBlocking(); });
        break;
      case MenuEntry::Action::remove:
        connect(action, &QAction::triggered, this, [this] { actions_.confirmRemoval(); });
        break;
    }
  }
  return menu;
}

void CompanionDeviceRow::contextMenuEvent(QContextMenuEvent* event) {
  // The whole main line takes the menu; the hint under it does not.
  if (!line_->geometry().contains(event->pos())) {
    QWidget::contextMenuEvent(event);
    return;
  }
  QMenu* menu = makeContextMenu();
  // The menu is a child of the row, so without this each closed menu would stay in memory until
  // the row goes. popup() returns at once, so it cannot be deleted here.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

void CompanionDeviceRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The state may have aged while the row was hidden and the ticker stood still, so it is brought
  // up to date before the first tick.
  refresh();
  ticker_.setRunning(true);
}

void CompanionDeviceRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  ticker_.setRunning(false);
}

}  // namespace qm
