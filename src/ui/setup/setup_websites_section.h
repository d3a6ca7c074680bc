#pragma once
// The guided setup's websites step: a heading, the website rules editor, a note that the choice
// waits for a browser extension while none is connected, and a note on when sites are
// available. The domain being typed and its error flag belong to the guided setup, so a
// half-typed domain survives leaving the step. Main thread only.

#include <QWidget>

#include <string_view>

#include "ui/controls/website_icon.h"
#include "ui/settings/website_rules_editor.h"

namespace qm {

class AppModel;

class SetupWebsitesSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr std::string_view kHeading = "Choose your websites";
  // Shown while no browser extension is connected (always, in a build without one).
  static constexpr std::string_view kExtensionNote =
      "The websites you choose are blocked once a browser extension is connected.";
  static constexpr std::string_view kNote =
      "Sites are available while agents work. A request for your input takes priority; confirmed "
      "idle sessions block sites. Uncertain initial observations allow browsing.";

  // `model` and `field` must outlive the section; without `icons` every row shows the globe.
  SetupWebsitesSection(AppModel& model, WebsiteRulesEditor::Field& field,
                       WebsiteIconSource icons = {}, QWidget* parent = nullptr);

  WebsiteRulesEditor* editor() const { return editor_; }
  QWidget* extensionNote() const { return extensionNote_; }

 private:
  WebsiteRulesEditor* editor_;
  QWidget* extensionNote_;
};

}  // namespace qm
