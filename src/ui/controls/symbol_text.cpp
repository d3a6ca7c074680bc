/*
 * Measures and draws a symbol beside a text as one unit, aligned on the text's baseline.
 * geometry() does the measuring for size(), baseline() and paint(), so the space asked for and the
 * space drawn agree. SymbolTextView wraps such a layout in a widget sized to fit it.
 */
#include "ui/controls/symbol_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/controls/symbols.h"

namespace qm {

namespace {

// symbolSide is the square that is drawn, frame the width reserved for it, which may be larger.
struct Geometry {
  qreal symbolSide = 0;
  qreal frame = 0;
  qreal textWidth = 0;
  qreal top = 0;     // relative to the baseline, negative upwards
  qreal bottom = 0;  // relative to the baseline
};

Geometry geometry(const SymbolTextLayout& layout) {
  QFontMetricsF metrics(layout.font);
  Geometry result;
  result.textWidth = layout.text.isEmpty() ? 0 : metrics.horizontalAdvance(layout.text);
  result.top = layout.text.isEmpty() ? 0 : -metrics.ascent();
  result.bottom = layout.text.isEmpty() ? 0 : metrics.descent();
  if (!layout.symbol.isEmpty()) {
    result.symbolSide = symbolSize(layout.symbolFont);
    result.frame = std::max(layout.symbolFrameWidth, result.symbolSide);
    // The symbol is centred on half the height of a capital. With ascent 10, descent 3, capital
    // height 8 and side 16, the centre is -4, top becomes -12 and bottom 4: a height of 16 with
    // the baseline 12 below the top.
    qreal centre = -metrics.capHeight() / 2;
    result.top = std::min(result.top, centre - result.symbolSide / 2);
    result.bottom = std::max(result.bottom, centre + result.symbolSide / 2);
  }
  return result;
}

}  // namespace

QSizeF SymbolTextLayout::size() const {
  Geometry g = geometry(*this);
  // Spacing counts only between two parts: frame 16, spacing 6 and text 40 give 62, while either
  // part alone gets no gap.
  qreal gap = g.frame > 0 && g.textWidth > 0 ? spacing : 0;
  return QSizeF(g.frame + gap + g.textWidth, g.bottom - g.top);
}

qreal SymbolTextLayout::baseline() const { return -geometry(*this).top; }

void SymbolTextLayout::paint(QPainter& painter, const QPointF& topLeft, const QBrush& brush) const {
  Geometry g = geometry(*this);
  qreal baselineY = topLeft.y() - g.top;
  qreal gap = g.frame > 0 && g.textWidth > 0 ? spacing : 0;
  qreal symbolX = symbolAfterText ? topLeft.x() + g.textWidth + gap : topLeft.x();
  // Text starts after the whole frame. A symbol of 16 in a frame of 20 sits at the frame's left,
  // with the spare 4 on its right.
  qreal textX = symbolAfterText ? topLeft.x() : topLeft.x() + g.frame + gap;
  if (!symbol.isEmpty()) {
    qreal centreY = baselineY - QFontMetricsF(font).capHeight() / 2;
    QRectF target(symbolX, centreY - g.symbolSide / 2, g.symbolSide, g.symbolSide);
    drawSymbol(painter, target, symbol.toStdString(),
               static_cast<QFont::Weight>(symbolFont.weight()), brush);
  }
  if (!text.isEmpty()) {
    // The caller's font and pen are put back afterwards.
    painter.save();
    painter.setFont(font);
    painter.setPen(QPen(brush, 1));
    painter.drawText(QPointF(textX, baselineY), text);
    painter.restore();
  }
}

SymbolTextView::SymbolTextView(SymbolTextLayout layout, DynamicColor color, QWidget* parent)
    : QWidget(parent), layout_(std::move(layout)), color_(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolTextView::setContent(SymbolTextLayout layout, DynamicColor color) {
  layout_ = std::move(layout);
  color_ = color;
  // The size hint may have changed, so the parent layout must ask again; update() is still needed
  // for content of equal size.
  updateGeometry();
  update();
}

// Rounds up so that fractions are not cut off: 61.2x15.5 becomes 62x16.
QSize ceiledSize(const QSizeF& size) {
  return QSize(static_cast<int>(std::ceil(size.width())),
               static_cast<int>(std::ceil(size.height())));
}

QSize SymbolTextView::sizeHint() const { return ceiledSize(layout_.size()); }

void SymbolTextView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QSizeF size = layout_.size();
  // The colour is asked for at each paint, so a repaint picks up a changed colour scheme. Spare
  // height is split evenly above and below.
  layout_.paint(painter, QPointF(0, (height() - size.height()) / 2), QBrush(color_()));
}

}  // namespace qm
