/*
 * Shows the launch-at-login switch with its progress line, status note and error, and keeps them
 * in step with a control of its own. A click goes to the control, the control's values change, and
 * its subscription calls redraw, which asks content() what to show and applies it to the widgets.
 * The status is also read again when the section is shown or the application becomes active,
 * because it can change outside the application. The free functions supply the shared texts,
 * labels and activation hook.
 */
#include "ui/settings/launch_at_login_section.h"

#include <QGuiApplication>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/keyboard_activation.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"

namespace qm {

namespace {

// Names of the desktop's place for programs started at log-in; see docs/linux.md.
const QString kApprovalPendingText = QStringLiteral(
    "Autostart is pending approval. Allow Quillmere in Startup Applications to finish enabling "
    "it.");
const QString kNotFoundText = QStringLiteral(
    "Launch at login is not registered yet. Turn it on to register this app with your desktop.");

}  // namespace

PaletteLabel* launchAtLoginText(const QString& text, TextStyle style, DynamicColor color,
                                QWidget* parent) {
  auto* label = new PaletteLabel(text, styleFont(style), color, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QWidget* launchAtLoginProgressLine(const QString& text) {
  return symbolTextLabel(QStringLiteral("circle.dotted"), text, TextStyle::caption,
                         Palette::secondaryText);
}

// The connection ends with `owner`, its context object. `control` is held by reference and must
// therefore live as long as `owner` does. Without a GUI application there is no activation to
// follow, and nothing is connected.
void refreshLaunchAtLoginOnActivation(QWidget* owner, LaunchAtLoginControl& control) {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return;
  QObject::connect(application, &QGuiApplication::applicationStateChanged, owner,
                   [&control](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) control.refresh();
                   });
}

std::optional<QString> launchAtLoginErrorText(const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  return QString::fromStdString(*message);
}

// Works from its arguments alone, without touching a widget. An item waiting for approval counts
// as on, because it is already registered and a click should then turn it off. For example,
// requiresApproval during an update gives a checked but disabled switch, the progress line and the
// warning note.
LaunchAtLoginSection::Content LaunchAtLoginSection::content(
    LoginItemStatus status, bool isUpdating, const std::optional<std::string>& errorMessage) {
  Content content;
  content.switchOn =
      status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
  content.switchEnabled = !isUpdating;
  content.showsProgress = isUpdating;
  if (status == LoginItemStatus::requiresApproval) {
    content.statusNote = LaunchAtLoginNote{kApprovalPendingText, Palette::warning};
  } else if (status == LoginItemStatus::notFound) {
    content.statusNote = LaunchAtLoginNote{kNotFoundText, Palette::secondaryText};
  }
  content.error = launchAtLoginErrorText(errorMessage);
  return content;
}

LaunchAtLoginSection::LaunchAtLoginSection(LoginItemService& service, QWidget* parent)
    : QWidget(parent), control_(std::make_unique<LaunchAtLoginControl>(service)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  column->addWidget(
      new PaletteLabel(QStringLiteral("Startup"), styleFont(TextStyle::headline),
                       Palette::primaryText, this));

  switch_ = new CheckboxToggle(QStringLiteral("Launch at login"), styleFont(TextStyle::body), this);
  // Each click starts a change of its own once the click is over; the switch shows the outcome.
  connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
    // The section may be deleted before the queued call or the service's answer arrives, so both
    // lambdas test this pointer before using it.
    QPointer<LaunchAtLoginSection> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, on] {
          if (!self) return;
          // The check box has already flipped itself on the click. A change that is refused
          // because another one runs alters no observed value, so this redraw is what puts the
          // check mark back.
          self->control_->setEnabled(on, [self](bool) {
            if (self) self->redraw();
          });
        },
        Qt::QueuedConnection);
  });
  column->addWidget(switch_, 0, Qt::AlignLeft);

  column->addWidget(launchAtLoginText(
      QStringLiteral("Start Quillmere automatically when you log in."), TextStyle::callout,
      Palette::secondaryText, this));
  // Created without a parent; adding it to the column makes the section its parent and owner.
  progress_ = launchAtLoginProgressLine(QStringLiteral("Updating login item…"));
  column->addWidget(progress_, 0, Qt::AlignLeft);
  note_ = launchAtLoginText(QString(), TextStyle::callout, Palette::secondaryText, this);
  column->addWidget(note_);
  openButton_ = new GraphiteButton(QStringLiteral("Open Startup Applications"), false, this);
  connect(openButton_, &QAbstractButton::clicked, this, [this] { control_->openLoginItems(); });
  column->addWidget(openButton_, 0, Qt::AlignLeft);
  error_ = launchAtLoginText(QString(), TextStyle::caption, Palette::warning, this);
  column->addWidget(error_);

  // Subscribed once all widgets exist, since redraw touches nearly all of them. The subscription
  // reports changes only, so the first state needs the explicit redraw below.
  subscription_ = control_->subscribe([this] { redraw(); });
  refreshLaunchAtLoginOnActivation(this, *control_);
  redraw();
}

// Ends the observation while the widgets and the control still exist, so that no redraw can run
// during their destruction.
LaunchAtLoginSection::~LaunchAtLoginSection() { subscription_.reset(); }

void LaunchAtLoginSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as when a minimized window is
  // restored; they leave a current message in place.
  if (event->spontaneous()) return;
  // Shown again: a failure of an earlier showing is past.
  control_->clearErrorMessage();
  // refresh() drops the message only when the status has moved, which is why it is cleared
  // separately first. Any change reaches the widgets through the subscription.
  control_->refresh();
}

void LaunchAtLoginSection::redraw() {
  Content shown = content(control_->status(), control_->isUpdating(), control_->errorMessage());
  // setChecked emits toggled but not clicked, so drawing the state here does not start another
  // change.
  switch_->setChecked(shown.switchOn);
  setEnabledKeepingFocus(switch_, shown.switchEnabled);
  progress_->setVisible(shown.showsProgress);
  // Without a note the label is just hidden and keeps its old text; text and colour are set again
  // before it is next of use.
  note_->setVisible(shown.statusNote.has_value());
  if (shown.statusNote) {
    note_->setText(shown.statusNote->text);
    note_->setColor(shown.statusNote->color);
  }
  error_->setVisible(shown.error.has_value());
  error_->setText(shown.error.value_or(QString()));
}

}  // namespace qm
