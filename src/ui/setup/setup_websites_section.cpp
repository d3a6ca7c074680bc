#include "ui/setup/setup_websites_section.h"

#include <QVBoxLayout>

#include "policy/app_model.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/view_building.h"

namespace qm {

SetupWebsitesSection::SetupWebsitesSection(AppModel& model, WebsiteRulesEditor::Field& field,
                                           WebsiteIconSource icons, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  layout->addWidget(symbolTextLabel(QStringLiteral("globe"), qText(kHeading), TextStyle::headline,
                                    Palette::primaryText),
                    0, Qt::AlignLeft);
  // Websites are blocked only through a browser extension; without one the choice waits for it.
  // Said above the list, which may run past the step's height.
  auto* extensionNote = wrappingLabel(qText(kExtensionNote), TextStyle::callout,
                                      Palette::secondaryText);
  extensionNote_ = extensionNote;
  layout->addWidget(extensionNote);
  extensionNote->setVisible(!model.chromeConnected());
  editor_ = new WebsiteRulesEditor(model, field, std::move(icons));
  layout->addWidget(editor_);
  connect(&model, &AppModel::chromeConnectedChanged, extensionNote,
          [extensionNote, &model] { extensionNote->setVisible(!model.chromeConnected()); });
  layout->addWidget(wrappingLabel(qText(kNote), TextStyle::caption, Palette::secondaryText));
}

}  // namespace qm
