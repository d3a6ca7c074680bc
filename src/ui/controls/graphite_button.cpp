/*
 * Lays out, sizes and paints a button with an optional symbol before its text. Measuring and
 * painting share labelLayout(), so the size hint always fits what is drawn. Painting builds the
 * button opaque in an off-screen layer, then puts that layer on the widget with the opacity for
 * its state, and adds the focus ring last at full strength. Changing the symbol affects the size;
 * changing prominence only the colours.
 */
#include "ui/controls/graphite_button.h"

#include <QPainter>
#include <QPainterPath>


#include "ui/controls/palette.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

// Uses the style's fixed font rather than the widget's own, so setFont() on a button changes
// neither its size hint nor its drawn label.
SymbolTextLayout labelLayout(const QString& text, const QString& symbol) {
  QFont font = systemFont(GraphiteButtonStyle::kFontPixelSize, QFont::Medium);
  return SymbolTextLayout{symbol, font, 0, text, font, 6, false};
}

}  // namespace

// Disabled wins over pressed: the result is 0.4 even when both hold.
qreal GraphiteButtonStyle::opacity(bool isEnabled, bool pressed) {
  if (!isEnabled) return 0.4;
  return pressed ? 0.7 : 1.0;
}

QColor GraphiteButtonStyle::foreground() const {
  return prominent ? QColor(Qt::white) : Palette::primaryText();
}

GraphiteButton::GraphiteButton(const QString& text, bool prominent, QWidget* parent)
    : QAbstractButton(parent), prominent_(prominent) {
  setText(text);
  setFont(systemFont(GraphiteButtonStyle::kFontPixelSize, QFont::Medium));
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GraphiteButton::setProminent(bool prominent) {
  prominent_ = prominent;
  update();
}

void GraphiteButton::setSymbol(const QString& symbol) {
  symbol_ = symbol;
  // The symbol widens the label, so the layout has to ask for the size hint again; a repaint alone
  // would leave the old width.
  updateGeometry();
  update();
}

QSize GraphiteButton::sizeHint() const {
  // A label of 60 by 16 gives 60 + 28 = 88 by 16 + 18 = 34.
  return ceiledSize(labelLayout(text(), symbol_).size()) +
         QSize(2 * GraphiteButtonStyle::kHorizontalPadding,
               2 * GraphiteButtonStyle::kVerticalPadding);
}

void GraphiteButton::paintEvent(QPaintEvent*) {
  GraphiteButtonStyle look = style();
  // The opacity belongs to the whole button, so tile, border and label are drawn into one layer
  // first: where they overlap they must not show through each other.
  qreal ratio = devicePixelRatioF();
  // Allocated in device pixels but drawn in logical ones: at ratio 2 an 88 by 34 button gets a 176
  // by 68 image, which keeps the text sharp.
  QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  QRectF tile = QRectF(rect());
  {
    // The enclosing block ends this painter before the layer is drawn onto the widget.
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(tile, GraphiteButtonStyle::kCornerRadius,
                         GraphiteButtonStyle::kCornerRadius);
    if (look.prominent) {
      painter.fillPath(shape, Palette::accentGradient(tile));
    } else {
      painter.fillPath(shape, Palette::surface());
    }
    // The border lies inside the tile's edge.
    painter.setPen(QPen(Palette::border(), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel line straddles its path, so insetting by half a pixel keeps it inside the tile;
    // the radius shrinks equally to stay concentric.
    painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5),
                            GraphiteButtonStyle::kCornerRadius - 0.5,
                            GraphiteButtonStyle::kCornerRadius - 0.5);
    SymbolTextLayout label = labelLayout(text(), symbol_);
    QSizeF labelSize = label.size();
    label.paint(painter,
                QPointF((width() - labelSize.width()) / 2, (height() - labelSize.height()) / 2),
                QBrush(look.foreground()));
  }
  QPainter painter(this);
  painter.setOpacity(GraphiteButtonStyle::opacity(look.isEnabled, isDown()));
  painter.drawImage(QPointF(0, 0), layer);
  if (hasFocus()) {
    // Undoes the state's opacity, so a pressed button keeps a full-strength ring. The pen is 2
    // wide, hence the inset of 1.
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palette::accent(), 2));
    painter.drawRoundedRect(tile.adjusted(1, 1, -1, -1), GraphiteButtonStyle::kCornerRadius - 1,
                            GraphiteButtonStyle::kCornerRadius - 1);
  }
}

}  // namespace qm
