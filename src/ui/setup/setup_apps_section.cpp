/*
 * Puts the app rules editor above an access note, button and explanation that come and go with the
 * model's state. Signals for the rules, the access and what is missing all lead to refresh(),
 * which decides afresh from the model instead of from the signal. The section itself remembers
 * just whether an explanation was asked for. Button press and refresh are delegated to the
 * settings page's section, so both places follow the same logic.
 */
#include "ui/setup/setup_apps_section.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "policy/app_model.h"
#include "ui/settings/app_blocking_settings_section.h"
#include "ui/settings/app_rules_editor.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/view_building.h"

namespace qm {

// Without access, three rules of which one is switched on give true; an empty list, or one with
// every rule off, gives false.
bool SetupAppsSection::showsAccessNote(const std::vector<AppBlockingRule>& rules,
                                       bool hasAccessibility) {
  return !hasAccessibility &&
         std::any_of(rules.begin(), rules.end(), [](const auto& rule) { return rule.isEnabled; });
}

SetupAppsSection::SetupAppsSection(AppModel& model, QWidget* parent,
                                   AppRuleAdder::CatalogScan scan)
    : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  layout->addWidget(symbolTextLabel(QStringLiteral("lock.laptopcomputer"), qText(kHeading),
                                    TextStyle::headline, Palette::primaryText),
                    0, Qt::AlignLeft);
  layout->addWidget(wrappingLabel(qText(kInstructions), TextStyle::body, Palette::secondaryText));
  // The scan is moved on to the editor, so the constructor's parameter must not be used after
  // this.
  editor_ = new AppRulesEditor(model_, nullptr, std::move(scan));
  layout->addWidget(editor_);
  accessNote_ = wrappingLabel(qText(kAccessNote), TextStyle::body, Palette::secondaryText);
  layout->addWidget(accessNote_);
  accessButton_ = new GraphiteButton(qText(AppBlockingSettingsSection::kAccessTitle));
  layout->addWidget(accessButton_, 0, Qt::AlignLeft);
  accessExplanation_ = wrappingLabel(qText(AppBlockingSettingsSection::kAccessExplanation),
                                     TextStyle::callout, Palette::secondaryText);
  layout->addWidget(accessExplanation_);

  connect(accessButton_, &QAbstractButton::clicked, this,
          &SetupAppsSection::requestAccessibilityAccess);
  connect(&model_, &AppModel::appRulesChanged, this, &SetupAppsSection::refresh);
  connect(&model_, &AppModel::appBlockingHasAccessibilityChanged, this,
          &SetupAppsSection::refresh);
  connect(&model_, &AppModel::appBlockingMissingAccessChanged, this,
          &SetupAppsSection::refresh);
  // Sets the first visibility of the note, button and explanation, since no signal has arrived
  // yet.
  refresh();
}

// Refreshes directly after the press, so the explanation does not depend on the model signalling a
// change.
void SetupAppsSection::requestAccessibilityAccess() {
  AppBlockingSettingsSection::pressAccessButton(model_, explanationRequested_);
  refresh();
}

void SetupAppsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, such as restoring a minimised window, and
  // does not ask the model again.
  if (!event->spontaneous()) model_.refreshAccessibility();
}

// The note's visibility is set here; the same result is passed on for the button and explanation,
// so the three are judged from one reading of the rules and access.
void SetupAppsSection::refresh() {
  const bool shows = showsAccessNote(model_.appRules(), model_.appBlockingHasAccessibility());
  accessNote_->setVisible(shows);
  AppBlockingSettingsSection::refreshAccess(model_, shows, explanationRequested_, *accessButton_,
                                            *accessExplanation_);
}

}  // namespace qm
