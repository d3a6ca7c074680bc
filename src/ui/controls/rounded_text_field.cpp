/*
 * Draws a rounded box first and lets the stock Qt field paint its text over it. Both constructors
 * turn off the style's frame and make the base colour transparent, without which the box would be
 * hidden.
 */
#include "ui/controls/rounded_text_field.h"

#include <QPainter>

#include "ui/controls/palette.h"

namespace qm {

void paintRoundedField(QPainter& painter, const QRect& rect, bool focused) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the centre of the one-pixel pen on a pixel's middle, so the border
  // stays sharp under antialiasing.
  QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(focused ? Palette::accent() : Palette::border(), 1));
  painter.setBrush(Palette::surface());
  painter.drawRoundedRect(box, RoundedTextField::kCornerRadius, RoundedTextField::kCornerRadius);
  painter.restore();
}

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
    QPainter painter(this);
    paintRoundedField(painter, rect(), hasFocus());
  }
  QLineEdit::paintEvent(event);
}

RoundedTimeEdit::RoundedTimeEdit(QWidget* parent) : QTimeEdit(parent) {
  setFrame(false);
  // The text's own background would cover the box.
  QPalette clear = palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  setPalette(clear);
  setContentsMargins(RoundedTextField::kHorizontalInset, 0, 0, 0);
}

void RoundedTimeEdit::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    // Only the box fades; the base class draws the disabled text with a painter of its own.
    if (!isEnabled()) painter.setOpacity(0.4);
    paintRoundedField(painter, rect(), hasFocus());
  }
  QTimeEdit::paintEvent(event);
}

}  // namespace qm
