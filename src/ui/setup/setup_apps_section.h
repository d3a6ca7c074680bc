#pragma once
// The guided setup's apps step: a heading, what to do, the app rules editor and, while some app
// rule is switched on but app blocking has no access on this desktop, a note with the access
// button and, as on the apps page of the settings, the line that says what is missing (at once
// where the next login finishes enabling app blocking). Each appearance asks the model again
// whether app blocking has access, so access gained before the step shows is reflected at once.
// Main thread only.

#include <QWidget>

#include <string_view>
#include <vector>

#include "policy/app_blocking_rule.h"
#include "ui/settings/app_rule_adder.h"

namespace qm {

class AppModel;
class AppRulesEditor;
class GraphiteButton;
class PaletteLabel;

class SetupAppsSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr std::string_view kHeading = "Choose your apps";
  static constexpr std::string_view kInstructions =
      "Check the apps you want to block on this computer.";
  static constexpr std::string_view kAccessNote = "App blocking requires Accessibility access.";

  // The note and the button show while some rule is switched on and there is no access.
  static bool showsAccessNote(const std::vector<AppBlockingRule>& rules, bool hasAccessibility);

  // `model` must outlive the section; `scan` is handed to the app adder.
  explicit SetupAppsSection(AppModel& model, QWidget* parent = nullptr,
                            AppRuleAdder::CatalogScan scan = {});

  AppRulesEditor* editor() const { return editor_; }
  PaletteLabel* accessNote() const { return accessNote_; }
  GraphiteButton* accessButton() const { return accessButton_; }
  // Why access is missing, while the button shows: once it was pressed, or at once where the
  // next login finishes enabling app blocking.
  PaletteLabel* accessExplanation() const { return accessExplanation_; }

  // The access button's action: asks the model again and explains what is missing.
  void requestAccessibilityAccess();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  AppModel& model_;
  AppRulesEditor* editor_;
  PaletteLabel* accessNote_;
  GraphiteButton* accessButton_;
  PaletteLabel* accessExplanation_;
  bool explanationRequested_ = false;
};

}  // namespace qm
