/*
 * Draws an icon onto a transparent square canvas, encodes the canvas as PNG in memory and returns
 * it as base64 text.
 */
#include "web/icon_data_url.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>
#include <QRectF>

#include <algorithm>

#include "base/encoding.h"

namespace qm {

std::optional<std::string> iconPNGDataURL(const QImage& icon, int side, IconPlacement placement) {
  if (icon.isNull() || icon.width() <= 0 || icon.height() <= 0 || side <= 0) return std::nullopt;
  QRectF target(0, 0, side, side);
  if (placement == IconPlacement::fit) {
    // The longer edge sets the scale: a 128 × 64 icon with side 64 gets scale 0.5, is drawn 64 ×
    // 32 and starts at y = 16.
    const double scale = side / static_cast<double>(std::max(icon.width(), icon.height()));
    const double width = icon.width() * scale;
    const double height = icon.height() * scale;
    target = QRectF((side - width) / 2, (side - height) / 2, width, height);
  }
  QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    // The painter lives in its own scope so that it has finished with the canvas before the canvas
    // is encoded.
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, icon);
  }
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !canvas.save(&buffer, "PNG") || png.isEmpty()) {
    return std::nullopt;
  }
  return "data:image/png;base64," +
         base64Encode(std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
}

}  // namespace qm
