/*
 * Paints a rounded box behind a line edit whose own frame and base colour are switched off, so the
 * stock painting adds its text on top.
 */
#include "ui/rounded_text_field.h"

#include <QPainter>

#include "ui/palette.h"

namespace qm {

RoundedTextField::RoundedTextField(const QString& text, QWidget* parent)
    : QLineEdit(text, parent) {
  setFrame(false);
  setTextMargins(kHorizontalInset, kVerticalInset, kHorizontalInset, kVerticalInset);
  QPalette clear = palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  setPalette(clear);
}

void RoundedTextField::paintEvent(QPaintEvent* event) {
  {
    // Scoped so that this painter ends before the base class opens its own on the widget.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel outline whole inside the widget.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(hasFocus() ? Palette::accent() : Palette::border(), 1));
    painter.setBrush(Palette::surface());
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
  }
  QLineEdit::paintEvent(event);
}

}  // namespace qm
