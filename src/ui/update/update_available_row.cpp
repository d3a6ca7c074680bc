#include "ui/update/update_available_row.h"

#include <QHBoxLayout>

#include <utility>

#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/view_building.h"

namespace qm {

UpdateAvailableRow::UpdateAvailableRow(Observable<std::optional<std::string>>* availableVersion,
                                       std::function<void()> showUpdate, QWidget* parent)
    : QWidget(parent), availableVersion_(availableVersion) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(symbolTextLabel(QString::fromLatin1(kSymbol), QString::fromLatin1(kTitle),
                                 TextStyle::callout, Palette::success),
                 0, Qt::AlignVCenter);
  row->addStretch();
  button_ = new GraphiteButton(QString::fromLatin1(kButtonTitle));
  button_->setToolTip(QString::fromLatin1(kButtonHelp));
  row->addWidget(button_, 0, Qt::AlignVCenter);
  connect(button_, &QAbstractButton::clicked, this, [showUpdate = std::move(showUpdate)] {
    if (showUpdate) showUpdate();
  });
  if (availableVersion_) {
    subscription_ = availableVersion_->subscribe([this](const auto&) {
      follow();
      setVisible(available_);
    });
  }
  follow();
  // Hidden, the row takes no room in the panel's column. Not shown here: without a parent yet it
  // would open as a window of its own.
  if (!available_) hide();
}

void UpdateAvailableRow::follow() {
  available_ = availableVersion_ && availableVersion_->get().has_value();
}

}  // namespace qm
