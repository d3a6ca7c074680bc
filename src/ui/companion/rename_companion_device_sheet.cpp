/*
 * Asks for a new device name and hands it to a save callback whose result decides whether the
 * dialog closes. The "Rename" button and the Return key both end in submit(), which checks the
 * name again, calls the callback and then either accepts or reveals a caption that was built
 * hidden. Edits in the field keep the button's enabled state up to date.
 */
#include "ui/companion/rename_companion_device_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/rounded_text_field.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"

namespace qm {

// The trimmed copy serves the test alone: " iPad " passes and is saved with its spaces, while a
// field of two spaces fails.
bool RenameCompanionDeviceSheet::canRename(const QString& name) {
  // QString::trimmed removes white space and line breaks of every kind.
  return !name.trimmed().isEmpty();
}

RenameCompanionDeviceSheet::RenameCompanionDeviceSheet(const QString& name, Save save,
                                                       QWidget* parent)
    : QDialog(parent), save_(std::move(save)) {
  // Closing deletes the sheet, so it must be created with new, and pointers to it or its widgets
  // must not be used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(qText(kTitle));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(kSpacing);

  auto* title = new PaletteLabel(qText(kTitle), styleFont(TextStyle::title2, QFont::Bold),
                                 Palette::primaryText, this);
  title->setAccessibleName(title->text());
  setAccessibleElement(title, QAccessible::Heading);
  column->addWidget(title);

  field_ = new RoundedTextField(name, this);
  field_->setPlaceholderText(qText(kPlaceholder));
  field_->setAccessibleName(qText(kPlaceholder));
  field_->setFont(styleFont(TextStyle::body));
  column->addWidget(field_);

  failure_ = wrappingLabel(qText(kFailureText), TextStyle::caption, Palette::warning);
  column->addWidget(failure_);
  failure_->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new GraphiteButton(QStringLiteral("Cancel"), false, this);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_);
  rename_ = new GraphiteButton(QStringLiteral("Rename"), false, this);
  connect(rename_, &QAbstractButton::clicked, this, &RenameCompanionDeviceSheet::submit);
  buttons->addWidget(rename_);
  column->addLayout(buttons);

  // The field got its text before the connection below was made, so the starting state is set by
  // hand.
  rename_->setEnabled(canRename(name));
  connect(field_, &QLineEdit::textChanged, this,
          [this](const QString& text) { rename_->setEnabled(canRename(text)); });
}

QString RenameCompanionDeviceSheet::name() const { return field_->text(); }

void RenameCompanionDeviceSheet::submit() {
  // Return gets here even while the button is disabled, so the check is repeated.
  if (!canRename(name())) return;
  // An empty callback counts as a failed save; calling it would throw std::bad_function_call.
  if (save_ && save_(name())) {
    accept();
    return;
  }
  // Stays until the sheet closes; editing the name does not take it away.
  saveFailed_ = true;
  failure_->show();
}

void RenameCompanionDeviceSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Typing goes straight into the name.
  field_->setFocus(Qt::OtherFocusReason);
}

void RenameCompanionDeviceSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    submit();
    // Accepted even when a blank name made submit() return early, so QDialog does not go on to
    // click a default button.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace qm
