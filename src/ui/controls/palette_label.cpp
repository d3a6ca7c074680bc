/*
 * A plain-text label that keeps a light and dark colour pair and writes the resolved colour into
 * its palette at construction, on setColor and when the appearance changes. Without eliding QLabel
 * paints it; with eliding the label draws one shortened line itself.
 */
#include "ui/controls/palette_label.h"

#include "ui/appearance/appearance_state.h"

#include <QEvent>
#include <QPainter>

namespace qm {

PaletteLabel::PaletteLabel(const QString& text, const QFont& font, DynamicColor color,
                           QWidget* parent)
    : QLabel(parent), color_(color) {
  setTextFormat(Qt::PlainText);
  setFont(font);
  setText(text);
  applyColor();
  connect(&AppearanceState::shared(), &AppearanceState::changed, this, &PaletteLabel::applyColor);
}

void PaletteLabel::setColor(DynamicColor color) {
  color_ = color;
  applyColor();
}

void PaletteLabel::setElideMode(Qt::TextElideMode mode) {
  elideMode_ = mode;
  if (mode != Qt::ElideNone) setWordWrap(false);
  updateGeometry();
  update();
}

// An eliding label reports just the width of an ellipsis, so a layout may squeeze it; QLabel's own
// hint would hold it open for its text.
QSize PaletteLabel::minimumSizeHint() const {
  if (elideMode_ == Qt::ElideNone) return QLabel::minimumSizeHint();
  QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(QStringLiteral("…")), metrics.height());
}

void PaletteLabel::applyColor() {
  QColor color = color_();
  QPalette current = palette();
  // Setting a palette triggers a change event and a repaint, so an unchanged colour returns early.
  if (current.color(QPalette::WindowText) == color &&
      current.color(QPalette::Text) == color) {
    return;
  }
  current.setColor(QPalette::WindowText, color);
  current.setColor(QPalette::Text, color);
  setPalette(current);
}

void PaletteLabel::paintEvent(QPaintEvent* event) {
  if (elideMode_ == Qt::ElideNone) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  QRect area = contentsRect();
  QString shown = fontMetrics().elidedText(text(), elideMode_, area.width());
  painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

}  // namespace qm
