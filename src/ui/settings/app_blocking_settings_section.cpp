/*
 * Builds the apps page and keeps its access button and explanation line in step with the model.
 * Model signals, a press of the button and the apps control's status line all end in refresh,
 * which passes the current state to the static refreshAccess. The static functions get model and
 * widgets as arguments, so another view can share them without an instance. Once a press has set
 * explanationRequested_, it stays set for the life of the page.
 */
#include "ui/settings/app_blocking_settings_section.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "policy/app_model.h"
#include "policy/blocking_issue.h"
#include "ui/blocking/blocking_control.h"
#include "ui/settings/app_rules_editor.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"

namespace qm {

// A text that belongs to the missing access itself wins and needs no press; the general
// explanation waits for one, and without either the line has nothing to say.
std::optional<std::string_view> AppBlockingSettingsSection::accessExplanationText(
    MissingAccess missing, bool explanationRequested) {
  if (auto text = missingAccessText(missing)) return text;
  if (explanationRequested) return kAccessExplanation;
  return std::nullopt;
}

std::string_view AppBlockingSettingsSection::accessButtonTitle(MissingAccess missing) {
  return turnsOnAccess(missing) ? kTurnOnExtensionTitle : kAccessTitle;
}

// Does one or the other: where access can be turned on, the flag stays as it was and no
// explanation is requested.
void AppBlockingSettingsSection::pressAccessButton(AppModel& model, bool& explanationRequested) {
  if (turnsOnAccess(model.appBlockingMissingAccess())) {
    model.turnOnAppBlockingAccess();
    return;
  }
  explanationRequested = true;
  model.refreshAccessibility();
}

void AppBlockingSettingsSection::refreshAccess(const AppModel& model, bool shows,
                                               bool explanationRequested, GraphiteButton& button,
                                               PaletteLabel& explanation,
                                               const QString& saidAbove) {
  // Read once, so that the title and the line below it describe the same state.
  const MissingAccess missing = model.appBlockingMissingAccess();
  button.setVisible(shows);
  button.setText(qText(accessButtonTitle(missing)));
  const auto text = accessExplanationText(missing, explanationRequested);
  if (text) explanation.setText(qText(*text));
  // Without a text the label keeps its old one, but is hidden here. The comparison is exact, so a
  // line worded even slightly differently from saidAbove still shows.
  explanation.setVisible(shows && text && qText(*text) != saidAbove);
}

AppBlockingSettingsSection::AppBlockingSettingsSection(AppModel& model, QWidget* blockingControls,
                                                       QWidget* parent,
                                                       AppRuleAdder::CatalogScan scan)
    : QWidget(parent), model_(model), blockingControls_(blockingControls) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  if (blockingControls_) layout->addWidget(blockingControls_);
  accessButton_ = new GraphiteButton(QString::fromUtf8(kAccessTitle), true);
  layout->addWidget(accessButton_, 0, Qt::AlignLeft);
  accessExplanation_ =
      new PaletteLabel(QString::fromUtf8(kAccessExplanation), styleFont(TextStyle::callout),
                                        Palette::secondaryText);
  accessExplanation_->setWordWrap(true);
  layout->addWidget(accessExplanation_);
  editor_ = new AppRulesEditor(model_, nullptr, std::move(scan));
  layout->addWidget(editor_);
  layout->addStretch();

  connect(accessButton_, &QAbstractButton::clicked, this,
          &AppBlockingSettingsSection::requestAccessibilityAccess);
  connect(&model_, &AppModel::appBlockingHasAccessibilityChanged, this,
          &AppBlockingSettingsSection::refresh);
  connect(&model_, &AppModel::appBlockingMissingAccessChanged, this,
          &AppBlockingSettingsSection::refresh);
  // Only the first control for the apps channel is followed. Without one, appsControl_ stays null
  // and refresh passes an empty string as the text above.
  if (blockingControls_) {
    for (auto* control : blockingControls_->findChildren<BlockingControl*>()) {
      if (control->channel() != BlockingChannel::apps) continue;
      appsControl_ = control;
      // The control follows the model a pass later than the signals above.
      connect(control, &BlockingControl::statusLineChanged, this,
              &AppBlockingSettingsSection::refresh);
      break;
    }
  }
  // Comes last because it uses the button, the label and appsControl_.
  refresh();
}

void AppBlockingSettingsSection::requestAccessibilityAccess() {
  // The flag is passed by reference and may be set in the call. It belongs to the page and not the
  // model, so the refresh is made here instead of waiting for a model signal.
  pressAccessButton(model_, explanationRequested_);
  refresh();
}

void AppBlockingSettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimized window is
  // restored, and do not ask the model again.
  if (!event->spontaneous()) model_.refreshAccessibility();
}

void AppBlockingSettingsSection::refresh() {
  refreshAccess(model_, showsAccessButton(model_.appBlockingHasAccessibility()),
                explanationRequested_, *accessButton_, *accessExplanation_,
                appsControl_ ? appsControl_->statusLabel()->text() : QString());
}

}  // namespace qm
