/*
 * Fills a button's row with two child widgets and returns the badge, so that the caller can change
 * its status later; the symbol stays as it was made.
 */
#include "ui/usage/badge_button_label.h"

#include <QHBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/status_badge.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

StatusBadge* addBadgeWithSymbol(QHBoxLayout* row, QWidget* button, SessionStatus status,
                                std::optional<QString> title, const QString& symbol,
                                int symbolPixelSize) {
  auto* badge = new StatusBadge(status, std::move(title), button);
  row->addWidget(badge, 0, Qt::AlignVCenter);
  QFont font = systemFont(symbolPixelSize, QFont::DemiBold);
  auto* mark = new SymbolTextView(SymbolTextLayout{symbol, font, 0, {}, font, 0, false},
                                  Palette::secondaryText, button);
  setAccessibilityHidden(mark);
  row->addWidget(mark, 0, Qt::AlignVCenter);
  for (QWidget* part : {static_cast<QWidget*>(badge), static_cast<QWidget*>(mark)}) {
    // Otherwise a press on either child would go to that child first instead of straight to the
    // button.
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return badge;
}

}  // namespace qm
