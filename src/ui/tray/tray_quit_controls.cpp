#include "ui/tray/tray_quit_controls.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include <utility>

#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"

namespace qm {

QuitConfirmationState::Effect QuitConfirmationState::handle(Event event) {
  switch (event) {
    case Event::quitPressed:
      showingConfirmation_ = true;
      return Effect::none;
    case Event::cancelPressed:
    case Event::escapePressed:
    case Event::hidden:
      // A closed panel always reopens with the plain row.
      showingConfirmation_ = false;
      return Effect::none;
    case Event::confirmPressed:
      // Only the confirmation's own "Quit" ends the application.
      return showingConfirmation_ ? Effect::quit : Effect::none;
  }
  return Effect::none;
}

TrayQuitControls::TrayQuitControls(QWidget* leading, std::function<void()> quit,
                                   bool monitoringEnabled, QWidget* parent)
    : QWidget(parent), state_(monitoringEnabled), quitAction_(std::move(quit)), leading_(leading) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);

  plain_ = new QWidget;
  auto* row = new QHBoxLayout(plain_);
  row->setContentsMargins(0, 0, 0, 0);
  if (leading_) row->addWidget(leading_, 0, Qt::AlignVCenter);
  row->addStretch();
  quit_ = new GraphiteButton(QString::fromLatin1(kQuitTitle));
  row->addWidget(quit_, 0, Qt::AlignVCenter);
  connect(quit_, &QAbstractButton::clicked, this,
          [this] { apply(QuitConfirmationState::Event::quitPressed); });
  stack->addWidget(plain_);
}

std::function<QWidget*(QWidget*, std::function<void()>, bool)> TrayQuitControls::maker() {
  return [](QWidget* leading, std::function<void()> quit, bool monitoringEnabled) -> QWidget* {
    return new TrayQuitControls(leading, std::move(quit), monitoringEnabled);
  };
}

void TrayQuitControls::apply(QuitConfirmationState::Event event) {
  const bool before = state_.showingConfirmation();
  const auto effect = state_.handle(event);
  if (before != state_.showingConfirmation()) rebuild();
  if (effect == QuitConfirmationState::Effect::quit && quitAction_) quitAction_();
}

void TrayQuitControls::rebuild() {
  // Each layout takes the keyboard before the other one hides: Qt would hand the focus of a
  // hidden button to the next control in the window (a session row's menu button, whose menu the
  // next Space opens).
  if (confirmation_) {
    const QWidget* focus = window()->focusWidget();
    plain_->show();
    if (isVisible() && focus && confirmation_->isAncestorOf(focus)) {
      quit_->setFocus(Qt::OtherFocusReason);
    }
    // Later: the pressed button may be inside.
    confirmation_->hide();
    confirmation_->deleteLater();
    confirmation_ = nullptr;
    cancel_ = nullptr;
    confirm_ = nullptr;
    note_ = nullptr;
  }
  if (!state_.showingConfirmation()) return;
  confirmation_ = new QWidget;
  auto* column = new QVBoxLayout(confirmation_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kConfirmationSpacing);
  QFont titleFont = styleFont(TextStyle::body, QFont::DemiBold);
  titleFont.setPixelSize(kTitlePixelSize);
  column->addWidget(
      new PaletteLabel(QString::fromLatin1(kConfirmTitle), titleFont, Palette::primaryText));
  if (state_.showsMonitoringNote()) {
    note_ = wrappingLabel(QString::fromLatin1(kMonitoringNote), TextStyle::callout,
                          Palette::secondaryText);
    column->addWidget(note_);
  }
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  cancel_ = new GraphiteButton(QString::fromLatin1(kCancelTitle), cancelProminent_);
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  buttons->addStretch();
  confirm_ = new GraphiteButton(QString::fromLatin1(kQuitTitle));
  buttons->addWidget(confirm_, 0, Qt::AlignVCenter);
  column->addLayout(buttons);
  connect(cancel_, &QAbstractButton::clicked, this,
          [this] { apply(QuitConfirmationState::Event::cancelPressed); });
  connect(confirm_, &QAbstractButton::clicked, this,
          [this] { apply(QuitConfirmationState::Event::confirmPressed); });
  // Escape cancels while the confirmation is up; the shortcut goes with it.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), confirmation_);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this,
          [this] { apply(QuitConfirmationState::Event::escapePressed); });
  layout()->addWidget(confirmation_);
  confirmation_->show();
  // The question is answered from the keyboard at once, with the button Escape presses too.
  cancel_->setFocus(Qt::OtherFocusReason);
  plain_->hide();
}

void TrayQuitControls::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Only a real close, not a minimised or covered window.
  if (!event->spontaneous()) apply(QuitConfirmationState::Event::hidden);
}

}  // namespace qm
