/*
 * Draws the blocked applications as rows and carries each click back to the model. The editor
 * sorts the model's rules, matches them to rows by rule id and does so again on each
 * `appRulesChanged`. A row keeps a copy of its rule for the name and icon, but reads and writes
 * the switch through a binding that asks the model by id. Removal takes a longer path: the row's
 * button, context menu or accessibility action asks the editor, which opens an alert whose Remove
 * button calls the model.
 */
#include "ui/settings/app_rules_editor.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/installed_application.h"
#include "policy/app_model.h"
#include "ui/blocking/blocking_checkbox.h"
#include "ui/controls/alert_width.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"

namespace qm {

// ---- AppRuleToggle

AppRuleToggle::AppRuleToggle(QWidget* parent) : QAbstractButton(parent) {
  installAccessibilityInterfaces();
  // The base class would otherwise flip its own checked flag on a click; with that off, `isOn_`
  // stays the one record of what is drawn until setContent brings a new value.
  setCheckable(false);
  setFocusPolicy(Qt::StrongFocus);
  setFont(styleFont(TextStyle::body));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(this, &QAbstractButton::clicked, this, &AppRuleToggle::accessibilityToggle);
}

void AppRuleToggle::setContent(const QString& name, const std::optional<QIcon>& icon, bool isOn) {
  // Compared before `isOn_` is overwritten. The event below goes out after the new value is in
  // place, because a screen reader may answer it by asking `accessibilityChecked` at once.
  const bool stateChanged = isOn != isOn_;
  setText(name);
  setAccessibleName(name);
  icon_ = icon;
  isOn_ = isOn;
  if (stateChanged) {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
  updateGeometry();
  update();
}

void AppRuleToggle::accessibilityToggle() {
  if (onToggle_) onToggle_();
}

QStringList AppRuleToggle::accessibilityActionNames() const {
  return {QString::fromUtf8(AppBlockingRuleRow::kRemoveAppTitle)};
}

void AppRuleToggle::accessibilityAction(const QString& action) {
  // Compares with the same constant that accessibilityActionNames hands out; another action name,
  // or a missing callback, does nothing.
  if (action == QString::fromUtf8(AppBlockingRuleRow::kRemoveAppTitle) && onRemove_) onRemove_();
}

// Adds the fixed parts to the name's width and rounds up: 16 + 4 + 4 + 20 + 4 is 48, so a name
// 61.3 wide gives 109.3 and thus 110. The height is the larger of the icon's 20 and the font's
// height.
QSize AppRuleToggle::sizeHint() const {
  QFontMetricsF metrics(font());
  qreal width = kBoxSize + kBoxGap + kLabelIndent + kIconSize + kLabelSpacing +
                metrics.horizontalAdvance(QAbstractButton::text());
  qreal height = std::max<qreal>(kIconSize, metrics.height());
  return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

QSize AppRuleToggle::minimumSizeHint() const {
  return QSize(kBoxSize + kBoxGap + kLabelIndent + kIconSize, sizeHint().height());
}

void AppRuleToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const qreal middle = height() / 2.0;
  QRectF box(0.5, middle - kBoxSize / 2.0, kBoxSize, kBoxSize);
  paintCheckBox(painter, box, isOn_);
  if (hasFocus()) paintCheckBoxFocusRing(painter, box);

  // QRectF's right edge is x plus width, without the one-pixel shortfall of QRect: the box ends at
  // 16.5, the icon runs from 24.5 to 44.5 and the name starts at 48.5.
  QRectF iconRect(box.right() + kBoxGap + kLabelIndent, middle - kIconSize / 2.0, kIconSize,
                  kIconSize);
  if (icon_) {
    icon_->paint(&painter, iconRect.toRect(), Qt::AlignCenter);
  } else {
    drawSymbol(painter, iconRect, "app", QFont::Normal, QBrush(Palette::secondaryText()));
  }

  qreal left = iconRect.right() + kLabelSpacing;
  QRectF textRect(left, 0, std::max<qreal>(0, width() - left), height());
  QFontMetricsF metrics(font());
  painter.setPen(Palette::primaryText());
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(QAbstractButton::text(), Qt::ElideRight, textRect.width()));
}

// ---- SymbolSquareButton

SymbolSquareButton::SymbolSquareButton(QString symbol, int side, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), side_(side) {
  setFixedSize(side, side);
  setFocusPolicy(Qt::TabFocus);
}

void SymbolSquareButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
  const qreal side = symbolSize(styleFont(TextStyle::body));
  QRectF target((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  drawSymbol(painter, target, symbol_.toStdString(), QFont::Normal,
             QBrush(Palette::secondaryText()));
  if (hasFocus()) {
    // The symbol's fading must not carry over to the ring. The 2-wide pen reaches 1 to either side
    // of its path, so the inset of 1 keeps the whole stroke inside the widget.
    painter.setOpacity(1);
    painter.setPen(QPen(Palette::accent(), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

// ---- AppBlockingRuleRow

AppBlockingRuleRow::AppBlockingRuleRow(AppBlockingRule rule, Binding isEnabled,
                                       std::function<void()> confirmRemoval, QWidget* parent)
    : QWidget(parent),
      rule_(std::move(rule)),
      isEnabled_(std::move(isEnabled)),
      confirmRemoval_(std::move(confirmRemoval)) {
  setMinimumHeight(kMinimumHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);

  toggle_ = new AppRuleToggle;
  // Asks the binding for the value at the time of the click and not the drawn one, which may lag
  // behind the model.
  toggle_->setOnToggle([this] { isEnabled_.set(!isEnabled_.get()); });
  toggle_->setOnRemove([this] { confirmRemoval_(); });
  layout->addWidget(toggle_, 1);

  removeButton_ = new SymbolSquareButton(QStringLiteral("minus"), kRemoveButtonSize);
  connect(removeButton_, &QAbstractButton::clicked, this, [this] { confirmRemoval_(); });
  layout->addWidget(removeButton_, 0, Qt::AlignVCenter);

  // Needs both buttons to exist, as it writes to them. Given the row's own rule it sees no change
  // of path and loads no icon, which is why an explicit load follows, and then a second refresh to
  // put that icon on the toggle.
  setRule(rule_);
  loadIcon();
  refresh();
}

std::vector<std::string_view> AppBlockingRuleRow::contextMenuTitles(bool isEnabled) {
  return {isEnabled ? kDisableTitle : kEnableTitle, kRemoveAppTitle};
}

QString AppBlockingRuleRow::removeButtonLabel(const std::string& name) {
  return QStringLiteral("Remove ") + QString::fromStdString(name);
}

std::optional<QIcon> AppBlockingRuleRow::loadIcon(const AppBlockingRule& rule,
                                                  const ApplicationIcons& icons) {
  if (rule.bundlePath) {
    auto application = InstalledApplication::fromURL(*rule.bundlePath);
    if (application && application->id == rule.id) return desktopFileIcon(*rule.bundlePath);
  }
  return icons.applicationIcon(rule.id);
}

void AppBlockingRuleRow::setRule(AppBlockingRule rule) {
  // Worked out before the move below overwrites the old path. An unchanged path keeps the icon
  // already loaded, which spares a lookup on each model change.
  const bool pathChanged = rule.bundlePath != rule_.bundlePath;
  rule_ = std::move(rule);
  const QString label = removeButtonLabel(rule_.name);
  removeButton_->setToolTip(label);
  removeButton_->setAccessibleName(label);
  if (pathChanged) loadIcon();
  refresh();
}

void AppBlockingRuleRow::refresh() {
  toggle_->setContent(QString::fromStdString(rule_.name), icon_, isEnabled_.get());
}

void AppBlockingRuleRow::loadIcon() { icon_ = loadIcon(rule_, ApplicationIcons::shared()); }

QMenu* AppBlockingRuleRow::makeContextMenu() {
  auto* menu = new QMenu(this);
  const bool isOn = isEnabled_.get();
  const auto titles = contextMenuTitles(isOn);
  QAction* toggle = menu->addAction(QString::fromUtf8(titles[0]));
  // Uses the state the titles were made from, not the state when the item is chosen: an item that
  // reads "Disable" disables, even if the rule was switched while the menu was open.
  connect(toggle, &QAction::triggered, this, [this, isOn] { isEnabled_.set(!isOn); });
  QAction* remove = menu->addAction(QString::fromUtf8(titles[1]));
  connect(remove, &QAction::triggered, this, [this] { confirmRemoval_(); });
  return menu;
}

void AppBlockingRuleRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu();
  // popup returns at once, so the menu cannot be freed here; it deletes itself on closing instead
  // of piling up as a child of the row.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

// ---- AppRulesEditor

AppRulesEditor::AppRulesEditor(AppModel& model, QWidget* parent, AppRuleAdder::CatalogScan scan)
    : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  adder_ = new AppRuleAdder(model_, nullptr, std::move(scan));
  layout->addWidget(adder_);
  divider_ = new GraphiteDivider;
  layout->addWidget(divider_);
  list_ = new QWidget;
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(0);
  layout->addWidget(list_);
  connect(&model_, &AppModel::appRulesChanged, this, &AppRulesEditor::refresh);
  refresh();
}

std::vector<AppBlockingRule> AppRulesEditor::sortedRules(std::vector<AppBlockingRule> rules,
                                                         const LocalizedStandardComparison& order) {
  std::stable_sort(rules.begin(), rules.end(),
                   [&](const AppBlockingRule& a, const AppBlockingRule& b) {
                     // The id settles equal names, so their order does not depend on the order in
                     // the model: of two rules named Mail with the ids a.mail and b.mail, a.mail
                     // is listed first.
                     int result = order.compare(a.name, b.name);
                     return result != 0 ? result < 0 : a.id < b.id;
                   });
  return rules;
}

QString AppRulesEditor::removalMessage(const std::string& name) {
  return QStringLiteral("Remove ") + QString::fromStdString(name) +
         QStringLiteral(" from the app blocking list?");
}

std::vector<AppBlockingRuleRow*> AppRulesEditor::rows() const {
  std::vector<AppBlockingRuleRow*> shown;
  for (int i = 0; i < listLayout_->count(); ++i) {
    if (auto* row = qobject_cast<AppBlockingRuleRow*>(listLayout_->itemAt(i)->widget())) {
      shown.push_back(row);
    }
  }
  return shown;
}

void AppRulesEditor::confirmRemoval(const AppBlockingRule& rule) {
  // One alert at a time. `alert_` is cleared before the old alert closes, so that its finished
  // handler no longer recognises itself and leaves the pending rule to this call.
  if (QMessageBox* previous = alert_) {
    alert_ = nullptr;
    previous->close();
  }
  pendingRemoval_ = rule;
  auto* alert = new QMessageBox(this);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::NoIcon);
  alert->setWindowTitle(QString::fromUtf8(kRemovalTitle));
  alert->setText(QString::fromUtf8(kRemovalTitle));
  alert->setInformativeText(removalMessage(rule.name));
  fitAlertToTitle(*alert);
  QPushButton* cancel = alert->addButton(QString::fromUtf8(kCancelTitle), QMessageBox::RejectRole);
  QPushButton* remove = alert->addButton(QString::fromUtf8(kRemoveTitle), QMessageBox::DestructiveRole);
  alert->setDefaultButton(cancel);
  alert->setEscapeButton(cancel);
  // `rule` may refer into the model's list, which can change before the user answers; the copied
  // id stays valid.
  const std::string id = rule.id;
  connect(remove, &QAbstractButton::clicked, this, [this, id] { model_.removeAppRule(id); });
  // However the alert goes away, nothing waits for removal any more.
  connect(alert, &QMessageBox::finished, this, [this, alert] {
    if (alert_ == alert) {
      alert_ = nullptr;
      pendingRemoval_.reset();
    }
  });
  alert_ = alert;
  alert->open();
}

void AppRulesEditor::refresh() {
  const std::vector<AppBlockingRule> sorted = sortedRules(model_.appRules(), order_);
  reconcileRows(
      *listLayout_, rows_, sorted, [](const AppBlockingRule& rule) { return rule.id; },
      [this](const AppBlockingRule& rule) {
        // The callbacks hold the id and not the rule, so a row that lives through many model
        // changes still asks about the rule as it is now.
        const std::string id = rule.id;
        AppBlockingRuleRow::Binding binding{
            [this, id] { return model_.isAppRuleEnabled(id); },
            [this, id](bool isEnabled) { model_.setAppRule(id, isEnabled); }};
        return new AppBlockingRuleRow(rule, std::move(binding), [this, id] {
          // The rule as the model holds it now, so the alert names it as it is.
          for (const auto& current : model_.appRules()) {
            if (current.id == id) return confirmRemoval(current);
          }
        });
      },
      [](AppBlockingRuleRow& row, const AppBlockingRule& rule) { row.setRule(rule); });
  // Without rules both are hidden, and the layout then gives them no room: the adder stands alone.
  divider_->setVisible(!sorted.empty());
  list_->setVisible(!sorted.empty());
}

}  // namespace qm
