/*
 * Reports the login item's state during setup and offers a button to the desktop's startup
 * settings. The control holds the state: content turns its status, running flag and error into a
 * plain description, and redraw applies that to labels that are built once and then shown or
 * hidden. Later changes arrive through the subscription, while showing the step or activating the
 * application asks the control to read the status again.
 */
#include "ui/setup/launch_at_login_setup_section.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"
#include "ui/settings/launch_at_login_section.h"

namespace qm {

// Depends on its arguments alone and touches no widget. A status other than enabled or
// requiresApproval leaves Status::none, so neither of those two lines shows.
LaunchAtLoginSetupSection::Content LaunchAtLoginSetupSection::content(
    LoginItemStatus status, bool isUpdating, const std::optional<std::string>& errorMessage) {
  Content content;
  if (status == LoginItemStatus::enabled) {
    content.status = Content::Status::enabled;
  } else if (status == LoginItemStatus::requiresApproval) {
    content.status = Content::Status::approvalNeeded;
  }
  content.showsProgress = isUpdating;
  // The opener's failure answers a press of the button and shows under it, so the button stays
  // where it was pressed; a failed change is the step's state and takes the status line's place.
  std::optional<QString> message = launchAtLoginErrorText(errorMessage);
  // An absent errorMessage never equals the constant, so it takes the other branch. At most one of
  // the two error fields is filled.
  if (errorMessage == LaunchAtLoginControl::kOpenSettingsError) {
    content.openError = std::move(message);
  } else {
    content.error = std::move(message);
  }
  // Must follow the split above, because it reads content.error. After a failed opener with
  // notRegistered and no change running, error is empty, so the off label stays visible together
  // with openError.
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
  column->addWidget(launchAtLoginText(
      QStringLiteral("Launch at login starts Quillmere automatically when you log in."),
      TextStyle::body, Palette::secondaryText, this));
  // Created without a parent; adding it to the column, which is installed on this widget, makes
  // the section its parent and owner. The progress line and the off label work the same way.
  enabled_ = symbolTextLabel(QStringLiteral("checkmark.circle.fill"),
                             QStringLiteral("Launch at login is enabled"), TextStyle::body,
                             Palette::success);
  column->addWidget(enabled_, 0, Qt::AlignLeft);
  approval_ = launchAtLoginText(
      QStringLiteral("This computer’s approval is needed to finish enabling launch at login. You "
                     "can allow it in Startup Applications now or finish setup and do it later."),
      TextStyle::body, Palette::warning, this);
  column->addWidget(approval_);
  progress_ = launchAtLoginProgressLine(QStringLiteral("Enabling launch at login…"));
  column->addWidget(progress_, 0, Qt::AlignLeft);
  error_ = launchAtLoginText(QString(), TextStyle::callout, Palette::warning, this);
  column->addWidget(error_);
  off_ = symbolTextLabel(QStringLiteral("circle"), QStringLiteral("Launch at login is off"),
                         TextStyle::body, Palette::secondaryText);
  column->addWidget(off_, 0, Qt::AlignLeft);
  settingsButton_ =
      new GraphiteButton(QStringLiteral("Change in Startup Applications"), false, this);
  connect(settingsButton_, &QAbstractButton::clicked, this, [this] { control_.openLoginItems(); });
  column->addWidget(settingsButton_, 0, Qt::AlignLeft);
  openError_ = launchAtLoginText(QString(), TextStyle::callout, Palette::warning, this);
  column->addWidget(openError_);

  // The step is built each time it is shown, and the sheet's control outlives it: a failure of
  // an earlier showing is past. (A registration the step's showing starts comes after this.)
  control_.clearErrorMessage();
  // The callback captures this, so the token is a member and goes when the section does.
  subscription_ = control_.subscribe([this] { redraw(); });
  refreshLaunchAtLoginOnActivation(this, control_);
  // Comes last because it touches every label and needs them to have a parent: showing a
  // parentless widget would open it as a window. It also hides the lines that do not apply before
  // the step first appears.
  redraw();
}

// Also runs when the window system shows the window again, for instance after it was minimised.
// There is no redraw here, since a changed status comes back through the subscription.
void LaunchAtLoginSetupSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  control_.refresh();
}

void LaunchAtLoginSetupSection::redraw() {
  Content shown = content(control_.status(), control_.isUpdating(), control_.errorMessage());
  enabled_->setVisible(shown.status == Content::Status::enabled);
  // Excludes the enabled line, but not the progress line: requiresApproval during a change shows
  // the note and the progress together, with the button disabled.
  approval_->setVisible(shown.status == Content::Status::approvalNeeded);
  progress_->setVisible(shown.showsProgress);
  error_->setVisible(shown.error.has_value());
  // Emptied when there is no error, so a hidden label does not hold on to an old message.
  error_->setText(shown.error.value_or(QString()));
  off_->setVisible(shown.showsOffLabel);
  settingsButton_->setEnabled(shown.buttonEnabled);
  openError_->setVisible(shown.openError.has_value());
  openError_->setText(shown.openError.value_or(QString()));
}

}  // namespace qm
