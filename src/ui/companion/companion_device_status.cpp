/*
 * Shows one connection status as a caption with an optional activity circle. A pure mapping,
 * content(), turns the status into text, symbol and activity flag, and redraw() puts these into
 * the two child views and the accessible name. The constructor and setStatus() both draw through
 * redraw(), so the visible text and the spoken one cannot differ.
 */
#include "ui/companion/companion_device_status.h"

#include <QHBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/palette.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

CompanionDeviceStatus::Content CompanionDeviceStatus::content(
    CompanionHost::ConnectionStatus status) {
  using Status = CompanionHost::ConnectionStatus;
  const QString linked = QStringLiteral("link");
  const QString unlinked = QStringLiteral("link.badge.plus");
  switch (status) {
    case Status::connected: return {QStringLiteral("Connected"), linked, false};
    case Status::reconnecting: return {QStringLiteral("Connected, reconnecting"), linked, true};
    case Status::disconnected: return {QStringLiteral("Disconnected"), unlinked, false};
    // Shares the unlinked symbol with the disconnected state: until the link stands, only the
    // activity circle and the longer text tell them apart.
    case Status::connecting: return {QStringLiteral("Disconnected, connecting"), unlinked, true};
  }
  // Reached only by a value outside the four cases; it then reads as disconnected.
  return {QStringLiteral("Disconnected"), unlinked, false};
}

CompanionDeviceStatus::CompanionDeviceStatus(CompanionHost::ConnectionStatus status,
                                             QWidget* parent)
    : QWidget(parent), status_(status) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  const QFont font = styleFont(TextStyle::caption);
  // Text and symbol start empty and are filled by redraw() at the end of the constructor.
  label_ = new SymbolTextView(SymbolTextLayout{{}, font, 0, {}, font, 6, false},
                              Palette::secondaryText, this);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  // The smallest activity indicator: an open, dotted circle, as the other views show work under
  // way.
  activity_ = new SymbolTextView(SymbolTextLayout{QStringLiteral("circle.dotted"), font, 0, {},
                                                  font, 0, false},
                                 Palette::secondaryText, this);
  row->addWidget(activity_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  setAccessibleElement(this, QAccessible::StaticText);
  redraw();
}

void CompanionDeviceStatus::setStatus(CompanionHost::ConnectionStatus status) {
  // The device row passes its status on each tick, so an unchanged one must cost no redraw.
  if (status == status_) return;
  status_ = status;
  redraw();
}

void CompanionDeviceStatus::redraw() {
  const Content shown = content(status_);
  // Starts from the label's present layout and replaces only symbol and text, which keeps the font
  // and spacing given in the constructor.
  SymbolTextLayout layout = label_->textLayout();
  layout.symbol = shown.symbol;
  layout.text = shown.text;
  label_->setContent(layout, Palette::secondaryText);
  activity_->setVisible(shown.showsActivity);
  setAccessibleName(shown.text);
}

}  // namespace qm
