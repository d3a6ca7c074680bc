/*
 * Edits the website blocking rules: a field for a new domain above a list with one row per rule.
 * Rows hold no link to the model; they call functions the list gives them, which change a rule or
 * first ask before removing it. The model's `websiteRulesChanged` signal then makes the editor
 * reload the list and refresh its hints. The typed text and error flag live in a `Field` owned by
 * the caller, so they outlast the editor, and the caller must keep the `Field` alive as long as
 * the editor.
 */
#include "ui/settings/website_rules_editor.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/text.h"
#include "policy/app_model.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/alert_width.h"
#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/rounded_text_field.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"

namespace qm {

namespace {

// The borderless minus: its whole square takes the click.
class RemoveButton final : public QAbstractButton {
 public:
  explicit RemoveButton(const QString& title) {
    setFixedSize(WebsiteRuleRow::kRemoveButtonSize, WebsiteRuleRow::kRemoveButtonSize);
    setAccessibleName(title);
    setToolTip(title);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab, but a mouse click does not move the focus here, so clicking minus leaves
    // the focus where it was.
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    const qreal side = 14;
    // Centres the 14-pixel symbol in the button: in a width of 24 it starts at (24 - 14) / 2 = 5.
    QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    drawSymbol(painter, target, "minus", QFont::Medium, QBrush(Palette::secondaryText()));
  }
};

// The rule's checkbox, the settings' shared one (its label is the icon and domain beside it);
// assistive technology can also ask it to remove the rule.
class RuleCheckbox final : public CheckboxToggle {
 public:
  explicit RuleCheckbox(std::function<void()> remove)
      : CheckboxToggle(QString(), styleFont(TextStyle::body)), remove_(std::move(remove)) {}

  QStringList accessibilityActionNames() const override { return {WebsiteRuleRow::kRemoveAction}; }
  void accessibilityAction(const QString& action) override {
    // Other action names are ignored. The callback asks for confirmation just as the minus button
    // does.
    if (action == WebsiteRuleRow::kRemoveAction) remove_();
  }

 private:
  std::function<void()> remove_;
};

}  // namespace

// ---- Row.

const QString WebsiteRuleRow::kRemoveAction = QStringLiteral("Remove Website");

// Names what choosing the item will do, not the present state: an enabled rule offers "Disable".
QString WebsiteRuleRow::switchTitle(bool isEnabled) {
  return isEnabled ? QStringLiteral("Disable") : QStringLiteral("Enable");
}

QString WebsiteRuleRow::removeTitle(const std::string& domain) {
  return QStringLiteral("Remove ") + qText(domain);
}

// `domain` is moved into `domain_`, so the body has to read the member; the parameter no longer
// holds the text.
WebsiteRuleRow::WebsiteRuleRow(std::string domain, bool isEnabled,
                               std::function<void(bool)> setEnabled,
                               std::function<void()> confirmRemoval, WebsiteIconSource icons,
                               QWidget* parent)
    : QWidget(parent),
      domain_(std::move(domain)),
      setEnabled_(std::move(setEnabled)),
      confirmRemoval_(std::move(confirmRemoval)) {
  setMinimumHeight(kMinimumHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  auto* toggle = new QWidget;
  auto* toggleLayout = new QHBoxLayout(toggle);
  toggleLayout->setContentsMargins(0, 0, 0, 0);
  toggleLayout->setSpacing(4);
  checkbox_ = new RuleCheckbox([this] { confirmRemoval_(); });
  checkbox_->setChecked(isEnabled);
  checkbox_->setAccessibleName(qText(domain_));
  // `clicked` comes from the user's activation and not from `setChecked`, so `setEnabledState` can
  // update the box from the model without sending the change back to it.
  connect(checkbox_, &QAbstractButton::clicked, this,
          [this](bool checked) { setEnabled_(checked); });
  toggleLayout->addWidget(checkbox_);
  toggleLayout->addSpacing(4);
  icon_ = new WebsiteIcon(domain_, std::move(icons));
  toggleLayout->addWidget(icon_);
  auto* label = new PaletteLabel(qText(domain_), styleFont(TextStyle::body), Palette::primaryText);
  label->setElideMode(Qt::ElideMiddle);
  toggleLayout->addWidget(label, 1);
  layout->addWidget(toggle, 1);

  removeButton_ = new RemoveButton(removeTitle(domain_));
  connect(removeButton_, &QAbstractButton::clicked, this, [this] { confirmRemoval_(); });
  layout->addWidget(removeButton_);

  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    QMenu* menu = makeContextMenu();
    // `popup` does not wait for a choice, so the menu has to live on after this function and
    // deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(position));
  });
}

bool WebsiteRuleRow::isEnabled() const { return checkbox_->isChecked(); }

void WebsiteRuleRow::setEnabledState(bool isEnabled) { checkbox_->setChecked(isEnabled); }

QMenu* WebsiteRuleRow::makeContextMenu() {
  auto* menu = new QMenu(this);
  // The state is read once, when the menu is built. The action therefore does what its title says,
  // even if the rule changes while the menu is open.
  bool enabled = isEnabled();
  menu->addAction(switchTitle(enabled), this, [this, enabled] { setEnabled_(!enabled); });
  menu->addAction(kRemoveAction, this, [this] { confirmRemoval_(); });
  return menu;
}

// Tested for both press and release, so a release outside the row or over the remove button's
// column does nothing. With that button starting at x = 300, 299 counts as the label side and 300
// does not.
bool WebsiteRuleRow::isOnLabelSide(const QMouseEvent& event) const {
  return event.button() == Qt::LeftButton && rect().contains(event.position().toPoint()) &&
         event.position().x() < removeButton_->geometry().left();
}

void WebsiteRuleRow::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes here too.
  if (isOnLabelSide(*event)) return event->accept();
  QWidget::mousePressEvent(event);
}

void WebsiteRuleRow::mouseReleaseEvent(QMouseEvent* event) {
  // A click anywhere on the label side of the row switches the rule, as on its checkbox.
  if (isOnLabelSide(*event)) {
    // Only asks for the change; the checkbox itself follows when the list reloads and calls
    // `setEnabledState`. A click on the checkbox differs in that the box has already flipped when
    // it reports.
    setEnabled_(!isEnabled());
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

// ---- List.

const QString WebsiteRuleList::kConfirmationTitle = QStringLiteral("Remove Website?");

QString WebsiteRuleList::confirmationMessage(const std::string& domain) {
  return QStringLiteral("Remove ") + qText(domain) +
         QStringLiteral(" from the website blocking list?");
}

WebsiteRuleList::WebsiteRuleList(AppModel& model, WebsiteIconSource icons, QWidget* parent)
    : QWidget(parent), model_(model), icons_(std::move(icons)), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  reload();
}

// Rows are kept when the model has the same domains in the same order, and rebuilt otherwise.
// Switching `b.com` in a list of `a.com` and `b.com` updates the two rows in place, so the clicked
// row survives its own click and keeps its focus; adding `c.com` makes three rules against two
// rows and rebuilds all.
void WebsiteRuleList::reload() {
  const auto& rules = model_.websiteRules();
  bool sameDomains = rules.size() == rows_.size();
  // The size comparison comes first and ends the loop when it fails, which keeps `rows_[i]` within
  // range.
  for (std::size_t i = 0; sameDomains && i < rules.size(); ++i) {
    sameDomains = rows_[i]->domain() == rules[i].domain;
  }
  if (sameDomains) {
    for (WebsiteRuleRow* row : rows_) {
      row->setEnabledState(model_.hasEnabledWebsiteRule(row->domain()));
    }
    return;
  }
  clearLayout(*layout_);
  rows_.clear();
  for (const WebsiteRule& rule : rules) {
    // The callbacks capture this copy, because a reference into the model's list would not survive
    // a change to that list.
    std::string domain = rule.domain;
    auto* row = new WebsiteRuleRow(
        domain, model_.hasEnabledWebsiteRule(domain),
        [this, domain](bool isEnabled) { model_.setWebsiteRule(domain, isEnabled); },
        [this, domain] { confirmRemoval(domain); }, icons_);
    layout_->addWidget(row);
    rows_.push_back(row);
  }
}

void WebsiteRuleList::confirmRemoval(const std::string& domain) {
  const auto& rules = model_.websiteRules();
  auto rule = std::find_if(rules.begin(), rules.end(),
                           [&](const WebsiteRule& each) { return each.domain == domain; });
  // The rule may already be gone, in which case there is nothing to ask.
  if (rule == rules.end()) return;
  // Rejecting an earlier question runs its `finished` handler at once, which clears
  // `confirmation_` and `pendingRemoval_`. This has to come before the new values are stored, or
  // the old handler would wipe out the new pending removal.
  if (confirmation_) confirmation_->reject();
  pendingRemoval_ = *rule;
  auto* box = new QMessageBox(QMessageBox::Warning, kConfirmationTitle,
                              confirmationMessage(domain), QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  fitAlertToTitle(*box);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
  box->setDefaultButton(nullptr);
  confirmation_ = box;
  // Both buttons end in `finished`, so the clicked button decides, not the result code. The
  // pending rule is taken out and the state cleared before the model is called, so code reacting
  // to the removal finds no question open.
  connect(box, &QMessageBox::finished, this, [this, box, remove] {
    if (confirmation_ != box) return;
    confirmation_ = nullptr;
    auto pending = std::exchange(pendingRemoval_, std::nullopt);
    if (pending && box->clickedButton() == remove) model_.removeWebsiteRule(pending->domain);
  });
  box->open();
}

// ---- Editor.

const QString WebsiteRulesEditor::kHint =
    QStringLiteral("Check the sites you want to block. Rules include subdomains.");
const QString WebsiteRulesEditor::kErrorText =
    QStringLiteral("Enter a valid domain that is not already in your list.");
const QString WebsiteRulesEditor::kNoEnabledWebsiteHint =
    QStringLiteral("Check at least one website to use blocking.");
const QString WebsiteRulesEditor::kPlaceholder = QStringLiteral("example.com");

// Asks only for something besides white space: "  " is refused and " a" passes. Whether the text
// is a valid new domain is decided when it is added.
bool WebsiteRulesEditor::canAdd(std::string_view domain) {
  return !trimmedWhitespace(domain).empty();
}

// On success the text is cleared and the error goes; on refusal the text stays for correcting and
// the error shows. A refused "example.com" thus remains in the field. `addRule` gets a view of
// `field.domain`, valid until the text is cleared, so it must not keep it.
void WebsiteRulesEditor::add(Field& field,
                             const std::function<bool(std::string_view)>& addRule) {
  bool added = addRule(field.domain);
  field.showingError = !added;
  if (added) field.domain.clear();
}

WebsiteRulesEditor::WebsiteRulesEditor(AppModel& model, Field& field, WebsiteIconSource icons,
                                       QWidget* parent)
    : QWidget(parent), model_(model), field_(field) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(wrappingLabel(kHint, TextStyle::body, Palette::secondaryText));

  auto* entry = new QWidget;
  auto* entryLayout = new QHBoxLayout(entry);
  entryLayout->setContentsMargins(0, 0, 0, 0);
  entryLayout->setSpacing(12);
  domainField_ = new RoundedTextField(qText(field_.domain));
  domainField_->setPlaceholderText(kPlaceholder);
  domainField_->setAccessibleName(QStringLiteral("Website domain"));
  // `textEdited` reports typing but not `setText`, so the reset in `runAdd` does not come back
  // here. Typing leaves the error flag alone, and the message stays until the next attempt to add.
  connect(domainField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    field_.domain = text.toStdString();
    refresh();
  });
  // Return does not pass through the button, so a disabled button does not hold it back; blank
  // text then reaches the model, which decides.
  connect(domainField_, &QLineEdit::returnPressed, this, [this] { runAdd(); });
  entryLayout->addWidget(domainField_, 1);
  addButton_ = new GraphiteButton(QStringLiteral("Add"));
  connect(addButton_, &QAbstractButton::clicked, this, [this] { runAdd(); });
  entryLayout->addWidget(addButton_);
  layout->addWidget(entry);

  errorLabel_ = wrappingLabel(kErrorText, TextStyle::callout, Palette::warning);
  layout->addWidget(errorLabel_);
  list_ = new WebsiteRuleList(model_, std::move(icons));
  layout->addWidget(list_);
  noEnabledLabel_ = wrappingLabel(kNoEnabledWebsiteHint, TextStyle::callout,
                                  Palette::secondaryText);
  layout->addWidget(noEnabledLabel_);

  connect(&model_, &AppModel::websiteRulesChanged, this, [this] {
    // The rows are brought up to date before `refresh` may make the list visible.
    list_->reload();
    refresh();
  });
  // Sets the first visibility, once every widget is in the layout and so has a parent; showing a
  // label without one would open it as a window.
  refresh();
}

void WebsiteRulesEditor::runAdd() {
  add(field_, [this](std::string_view text) { return model_.addWebsiteRule(text); });
  // `setText` moves the cursor to the end and clears the undo history, so it is skipped when the
  // text is unchanged, as after a refused domain.
  if (domainField_->text().toStdString() != field_.domain) {
    domainField_->setText(qText(field_.domain));
  }
  // The model's signal may already have caused a refresh during the add, before the field's text
  // and flag were settled; this one shows the final state.
  refresh();
}

// Derives everything from the field and the model and changes neither, so it can be called at any
// time and repeatedly. Hidden widgets take no room in the layout.
void WebsiteRulesEditor::refresh() {
  addButton_->setEnabled(canAdd(field_.domain));
  errorLabel_->setVisible(field_.showingError);
  list_->setVisible(!model_.websiteRules().empty());
  noEnabledLabel_->setVisible(showsNoEnabledWebsiteHint(model_.enabledWebsites()));
}

}  // namespace qm
