/*
 * Measures and paints a checkbox from the same constants: a square box at the left, a gap, then
 * the title, both centred vertically. QAbstractButton holds the checked state and handles clicks
 * once the constructor has made it checkable; painting only reads that state.
 */
#include "ui/controls/checkbox_toggle.h"

#include <QPainter>

#include <algorithm>

#include "ui/blocking/blocking_checkbox.h"
#include "ui/controls/palette.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

CheckboxToggle::CheckboxToggle(const QString& title, const QFont& font, QWidget* parent)
    : QAbstractButton(parent) {
  installAccessibilityInterfaces();
  setCheckable(true);
  setText(title);
  setAccessibleName(title);
  setFont(font);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CheckboxToggle::sizeHint() const {
  QFontMetricsF metrics(font());
  // A title 50 wide and 15 high needs 16 + 6 + 50 + 1 = 73 by 16, since the box is the taller
  // part.
  return ceiledSize(QSizeF(kBoxSize + kSpacing + metrics.horizontalAdvance(text()) + 1,
                           std::max<qreal>(kBoxSize, metrics.height())));
}

bool CheckboxToggle::hitButton(const QPoint& position) const { return rect().contains(position); }

void CheckboxToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.4);
  QRectF box(0, (height() - kBoxSize) / 2.0, kBoxSize, kBoxSize);
  paintCheckBox(painter, box, isChecked());
  QFontMetricsF metrics(font());
  painter.setPen(Palette::primaryText());
  painter.setFont(font());
  // Drawing at a point places the baseline there, so the ascent is added to the top of the centred
  // line.
  painter.drawText(QPointF(kBoxSize + kSpacing, (height() - metrics.height()) / 2 + metrics.ascent()),
                   text());
  if (hasFocus()) paintCheckBoxFocusRing(painter, box, 1);
}

}  // namespace qm
