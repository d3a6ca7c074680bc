/*
 * Draws one piece of vector artwork, scaled from a single side length, for two uses: the widget
 * paints it on screen and image() renders it to a bitmap. Both go through draw(), so they cannot
 * drift apart; each sets up its own painter and antialiasing first.
 */
#include "ui/controls/brand_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/controls/accessibility.h"
#include "ui/controls/palette.h"
#include "ui/tray/tray_mark.h"

namespace qm {

void BrandIcon::draw(QPainter& painter, qreal side) {
  QRectF tile(0, 0, side, side);
  QPainterPath shape;
  shape.addRoundedRect(tile, side * 0.225, side * 0.225);
  painter.fillPath(shape, Palette::accentGradient(tile));
  // The 24 × 16 mark, fitted into the tile's inner 70 % and centred.
  qreal scale = side * 0.7 / kTrayMarkWidth;
  // The caller's transform comes back afterwards. For side 100 the scale is 70 / 24, about 2.92,
  // so the mark is moved by 15 across and about 26.7 down.
  painter.save();
  painter.translate((side - kTrayMarkWidth * scale) / 2, (side - kTrayMarkHeight * scale) / 2);
  painter.scale(scale, scale);
  drawMarkBody(painter, QBrush(Qt::white));
  painter.restore();
}

BrandIcon::BrandIcon(int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
  setAccessibilityHidden(this);
}

QImage BrandIcon::image(int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the tile leaves its corners unpainted.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  draw(painter, side);
  return image;
}

void BrandIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  draw(painter, std::min(width(), height()));
}

}  // namespace qm
