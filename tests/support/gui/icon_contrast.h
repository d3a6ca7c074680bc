#pragma once
// How well an icon stands out on a panel of one colour: the icon drawn on that colour, and the
// WCAG contrast ratio with the panel that at least a quarter of the icon's ink (its mostly
// opaque pixels) reaches. A glyph with a contrasting edge stands out by its glyph on one panel
// and by its edge on the other; a plain dark glyph on a dark panel reaches neither.

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace qm::test {

// WCAG's relative luminance of an sRGB colour.
inline double relativeLuminance(QRgb color) {
  auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color)) +
         0.0722 * linear(qBlue(color));
}

inline double contrastRatio(QRgb a, QRgb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline double inkContrast(const QImage& icon, QRgb panel) {
  QImage source = icon.convertToFormat(QImage::Format_ARGB32);
  // Pixel for pixel, whatever display density the image was drawn for.
  source.setDevicePixelRatio(1);
  QImage drawn(source.size(), QImage::Format_ARGB32);
  drawn.fill(panel);
  {
    QPainter painter(&drawn);
    painter.drawImage(0, 0, source);
  }
  std::vector<double> ink;
  for (int y = 0; y < source.height(); ++y) {
    for (int x = 0; x < source.width(); ++x) {
      if (qAlpha(source.pixel(x, y)) >= 128) ink.push_back(contrastRatio(drawn.pixel(x, y), panel));
    }
  }
  if (ink.empty()) return 1;
  std::sort(ink.begin(), ink.end(), std::greater<>());
  return ink[ink.size() / 4];
}

}  // namespace qm::test
