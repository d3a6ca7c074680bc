#pragma once
// Reading the weekly chart's bars back from a picture.

#include <QImage>

#include "ui/controls/palette.h"
#include "ui/ui_test.h"

namespace qm::test {

// The height in pixels of the bar of a week at `offset` whose middle column is `x` and whose
// lowest row is `bottom`: the rows up from `bottom` in the bar's colour over `background` (and
// over the selection plate when selected), grid lines under the bar included.
inline int barPixelHeight(const QImage& image, int x, int bottom, std::int64_t offset,
                          bool selected, const QColor& background,
                          ColorScheme scheme = ColorScheme::light) {
  const QColor plate = withAlpha(Palette::link.resolved(scheme), 0.12);
  const QColor line = Palette::border.resolved(scheme);
  const QColor under = selected ? composite(plate, background) : background;
  const QColor lineUnder = selected ? composite(plate, line) : line;
  const QColor bar = offset < 0 ? withAlpha(Palette::secondaryText.resolved(scheme), 0.75)
                                : withAlpha(Palette::link.resolved(scheme), 0.9);
  const QColor plain = composite(bar, under);
  const QColor onLine = composite(bar, lineUnder);
  int height = 0;
  for (int y = bottom; y >= 0; --y) {
    const QColor pixel = image.pixelColor(x, y);
    if (!colorsNear(pixel, plain, 3) && !colorsNear(pixel, onLine, 3)) break;
    ++height;
  }
  return height;
}

}  // namespace qm::test
