#include "ui/settings/launch_at_login_section.h"

#include <QGuiApplication>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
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

PaletteLabel* wrappingLabel(const QString& text, TextStyle style, DynamicColor color,
                            QWidget* parent) {
  auto* label = new PaletteLabel(text, styleFont(style), color, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// The small progress line: an open circle beside the text, in the secondary colour.
QWidget* progressLine(const QString& text) {
  return symbolTextLabel(QStringLiteral("circle.dotted"), text, TextStyle::caption,
                         Palette::secondaryText);
}

// The status is read again when the application becomes active, while `owner` lives.
void refreshOnActivation(QWidget* owner, LaunchAtLoginControl& control) {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return;
  QObject::connect(application, &QGuiApplication::applicationStateChanged, owner,
                   [&control](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) control.refresh();
                   });
}

std::optional<QString> errorText(const std::optional<std::string>& message) {
  if (!message) return std::nullopt;
  return QString::fromStdString(*message);
}

}  // namespace

// --- Settings block ------------------------------------------------------------------------------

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
  content.error = errorText(errorMessage);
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
    QPointer<LaunchAtLoginSection> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, on] {
          if (!self) return;
          self->control_->setEnabled(on, [self](bool) {
            if (self) self->redraw();
          });
        },
        Qt::QueuedConnection);
  });
  column->addWidget(switch_, 0, Qt::AlignLeft);

  column->addWidget(wrappingLabel(
      QStringLiteral("Start Quillmere automatically when you log in."), TextStyle::callout,
      Palette::secondaryText, this));
  progress_ = progressLine(QStringLiteral("Updating login item…"));
  column->addWidget(progress_, 0, Qt::AlignLeft);
  note_ = wrappingLabel(QString(), TextStyle::callout, Palette::secondaryText, this);
  column->addWidget(note_);
  openButton_ = new GraphiteButton(QStringLiteral("Open Startup Applications"), false, this);
  connect(openButton_, &QAbstractButton::clicked, this, [this] { control_->openLoginItems(); });
  column->addWidget(openButton_, 0, Qt::AlignLeft);
  error_ = wrappingLabel(QString(), TextStyle::caption, Palette::warning, this);
  column->addWidget(error_);

  subscription_ = control_->subscribe([this] { redraw(); });
  refreshOnActivation(this, *control_);
  redraw();
}

LaunchAtLoginSection::~LaunchAtLoginSection() { subscription_.reset(); }

void LaunchAtLoginSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // Shown again: a failure of an earlier showing is past.
  control_->clearErrorMessage();
  control_->refresh();
}

void LaunchAtLoginSection::redraw() {
  Content shown = content(control_->status(), control_->isUpdating(), control_->errorMessage());
  switch_->setChecked(shown.switchOn);
  switch_->setEnabled(shown.switchEnabled);
  progress_->setVisible(shown.showsProgress);
  note_->setVisible(shown.statusNote.has_value());
  if (shown.statusNote) {
    note_->setText(shown.statusNote->text);
    note_->setColor(shown.statusNote->color);
  }
  error_->setVisible(shown.error.has_value());
  error_->setText(shown.error.value_or(QString()));
}

// --- Setup step ----------------------------------------------------------------------------------

LaunchAtLoginSetupSection::Content LaunchAtLoginSetupSection::content(
    LoginItemStatus status, bool isUpdating, const std::optional<std::string>& errorMessage) {
  Content content;
  if (status == LoginItemStatus::enabled) {
    content.status = Content::Status::enabled;
  } else if (status == LoginItemStatus::requiresApproval) {
    content.status = Content::Status::approvalNeeded;
  }
  content.showsProgress = isUpdating;
  content.error = errorText(errorMessage);
  content.showsOffLabel =
      !content.error && status == LoginItemStatus::notRegistered && !isUpdating;
  content.buttonEnabled = !isUpdating;
  return content;
}

LaunchAtLoginSetupSection::LaunchAtLoginSetupSection(LaunchAtLoginControl& control,
                                                     QWidget* parent)
    : QWidget(parent), control_(control) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  column->addWidget(new PaletteLabel(QStringLiteral("Be ready when you log in"),
                                     styleFont(TextStyle::headline), Palette::primaryText, this));
  column->addWidget(wrappingLabel(
      QStringLiteral("Launch at login starts Quillmere automatically when you log in."),
      TextStyle::body, Palette::secondaryText, this));
  enabled_ = symbolTextLabel(QStringLiteral("checkmark.circle.fill"),
                             QStringLiteral("Launch at login is enabled"), TextStyle::body,
                             Palette::success);
  column->addWidget(enabled_, 0, Qt::AlignLeft);
  approval_ = wrappingLabel(
      QStringLiteral("This computer’s approval is needed to finish enabling launch at login. You "
                     "can allow it in Startup Applications now or finish setup and do it later."),
      TextStyle::body, Palette::warning, this);
  column->addWidget(approval_);
  progress_ = progressLine(QStringLiteral("Enabling launch at login…"));
  column->addWidget(progress_, 0, Qt::AlignLeft);
  error_ = wrappingLabel(QString(), TextStyle::callout, Palette::warning, this);
  column->addWidget(error_);
  off_ = symbolTextLabel(QStringLiteral("circle"), QStringLiteral("Launch at login is off"),
                         TextStyle::body, Palette::secondaryText);
  column->addWidget(off_, 0, Qt::AlignLeft);
  settingsButton_ =
      new GraphiteButton(QStringLiteral("Change in Startup Applications"), false, this);
  connect(settingsButton_, &QAbstractButton::clicked, this, [this] { control_.openLoginItems(); });
  column->addWidget(settingsButton_, 0, Qt::AlignLeft);

  // The step is built each time it is shown, and the sheet's control outlives it: a failure of
  // an earlier showing is past. (A registration the step's showing starts comes after this.)
  control_.clearErrorMessage();
  subscription_ = control_.subscribe([this] { redraw(); });
  refreshOnActivation(this, control_);
  redraw();
}

void LaunchAtLoginSetupSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  control_.refresh();
}

void LaunchAtLoginSetupSection::redraw() {
  Content shown = content(control_.status(), control_.isUpdating(), control_.errorMessage());
  enabled_->setVisible(shown.status == Content::Status::enabled);
  approval_->setVisible(shown.status == Content::Status::approvalNeeded);
  progress_->setVisible(shown.showsProgress);
  error_->setVisible(shown.error.has_value());
  error_->setText(shown.error.value_or(QString()));
  off_->setVisible(shown.showsOffLabel);
  settingsButton_->setEnabled(shown.buttonEnabled);
}

}  // namespace qm
