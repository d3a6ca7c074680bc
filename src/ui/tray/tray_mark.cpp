/*
 * Draws the mark and its badge as vector shapes and turns them into images and icons.
 * `trayMaskImage` paints both in black, and `trayMarkImage` uses only the alpha of that mask,
 * recolouring it and, for one style, laying it over a grown copy. The two icon functions wrap the
 * results at 1× and 2× and keep them in application-scoped slots filled on first use. Slots and
 * symbolic names are indexed by enumerator value, so the order of `TrayBadge` and `TrayGlyphStyle`
 * is part of the contract.
 */
#include "ui/tray/tray_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/application_scoped.h"
#include "ui/controls/palette.h"

namespace qm {

TrayBadge trayBadge(ObservedSessionSummary::MenuBarStatus status) {
  using Status = ObservedSessionSummary::MenuBarStatus;
  switch (status) {
    case Status::working: return TrayBadge::check;
    case Status::inactive:
    case Status::paused: return TrayBadge::pause;
    case Status::blocked:
    case Status::idle: return TrayBadge::cross;
    case Status::needsInput: return TrayBadge::alert;
  }
  return TrayBadge::pause;
}

void drawMarkBody(QPainter& painter, const QBrush& brush) {
  // Frame brackets: six rectangles filled as one shape (overlaps stay filled).
  QPainterPath frame;
  // The brackets overlap at their corners: the first and third rectangles share the square from 1
  // to 2.5 on both axes. The default odd-even rule would leave holes there.
  frame.setFillRule(Qt::WindingFill);
  frame.addRect(QRectF(1, 1, 1.5, 14));
  frame.addRect(QRectF(21.5, 1, 1.5, 14));
  frame.addRect(QRectF(1, 1, 3.25, 1.5));
  frame.addRect(QRectF(1, 13.5, 3.25, 1.5));
  frame.addRect(QRectF(19.75, 1, 3.25, 1.5));
  frame.addRect(QRectF(19.75, 13.5, 3.25, 1.5));
  painter.fillPath(frame, brush);

  // One outline, from the top of the stem down its right side, over the shoulder, down the right
  // leg and back along the inside. Stem and leg are both 1.65 wide (7.4 − 5.75 and 11.75 − 10.1).
  QPainterPath letter;
  letter.moveTo(5.75, 3);
  letter.lineTo(7.4, 3);
  letter.lineTo(7.4, 6.9);
  letter.cubicTo(8.75, 4.95, 11.75, 4.6, 11.75, 8.5);
  letter.lineTo(11.75, 13);
  letter.lineTo(10.1, 13);
  letter.lineTo(10.1, 8.6);
  letter.cubicTo(10.1, 6.45, 7.4, 7.0, 7.4, 8.85);
  letter.lineTo(7.4, 13);
  letter.lineTo(5.75, 13);
  letter.closeSubpath();
  painter.fillPath(letter, brush);

  // The bar ends at 11.5 + 1.5 = 13, level with the foot of the letter.
  painter.fillRect(QRectF(13, 11.5, 6.5, 1.5), brush);
}

void drawMarkBadge(QPainter& painter, TrayBadge badge, const QBrush& brush) {
  painter.save();
  // The badges sit above the cursor bar, which starts at y 11.5; the lowest part of them, the
  // alert's dot, ends at 9.2 + 1.8 = 11.
  switch (badge) {
    case TrayBadge::check: {
      QPainterPath check;
      check.moveTo(13.9, 6.65);
      check.lineTo(15.75, 8.5);
      check.lineTo(19.25, 4.5);
      painter.strokePath(check, QPen(brush, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      break;
    }
    case TrayBadge::pause:
      painter.fillRect(QRectF(14.25, 3.75, 1.6, 5.25), brush);
      painter.fillRect(QRectF(17.25, 3.75, 1.6, 5.25), brush);
      break;
    case TrayBadge::cross: {
      QPainterPath cross;
      cross.moveTo(14, 4.15);
      cross.lineTo(18.5, 8.65);
      // A second `moveTo` starts a new subpath, so no line joins the two diagonals.
      cross.moveTo(18.5, 4.15);
      cross.lineTo(14, 8.65);
      // Butt caps and mitre joins: the plain stroke defaults.
      painter.strokePath(cross, QPen(brush, 1.75, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      break;
    }
    case TrayBadge::alert: {
      QPainterPath mark;
      mark.addRoundedRect(QRectF(15.15, 4.2, 2.2, 3.95), 0.45, 0.45);
      painter.fillPath(mark, brush);
      QPainterPath dot;
      dot.addEllipse(QRectF(15.2, 9.2, 2.1, 1.8));
      painter.fillPath(dot, brush);
      break;
    }
  }
  painter.restore();
}

QImage trayMaskImage(TrayBadge badge, int scale) {
  QImage image(kTrayMarkWidth * scale, kTrayMarkHeight * scale,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    QBrush black(Qt::black);
    drawMarkBody(painter, black);
    drawMarkBadge(painter, badge, black);
  }
  // Set after painting: a painter on an image with ratio 2 already scales by 2, and with
  // `painter.scale` the mark would come out four times its size.
  image.setDevicePixelRatio(scale);
  return image;
}

TrayGlyphStyle trayGlyphStyle(std::optional<std::uint32_t> portalColorScheme) {
  constexpr std::uint32_t kPrefersDark = 1;
  // An absent value compares unequal to 1, so no answer from the portal gives the edged glyph,
  // which suits light and dark panels.
  return portalColorScheme == kPrefersDark ? TrayGlyphStyle::light : TrayGlyphStyle::darkWithEdge;
}

namespace {

// `mask` (alpha only matters) grown by `radius` device pixels in every direction: the largest
// alpha within a square of that radius around each pixel.
QImage dilated(const QImage& mask, int radius) {
  // Converted so that each pixel is one 32-bit `QRgb`, as the casts below require.
  QImage source = mask.convertToFormat(QImage::Format_ARGB32);
  QImage grown(source.size(), QImage::Format_ARGB32);
  grown.fill(Qt::transparent);
  const int width = source.width();
  const int height = source.height();
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(grown.scanLine(y));
    for (int x = 0; x < width; ++x) {
      int alpha = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        const int row = y + dy;
        // Neighbours outside the image are skipped, and the result keeps the mask's size, so
        // growth stops at the border.
        if (row < 0 || row >= height) continue;
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(row));
        for (int dx = -radius; dx <= radius; ++dx) {
          const int column = x + dx;
          if (column >= 0 && column < width) alpha = std::max(alpha, qAlpha(in[column]));
        }
      }
      out[x] = qRgba(0, 0, 0, alpha);
    }
  }
  return grown;
}

// The mask recoloured: every pixel `color` at the mask's alpha.
QImage tinted(const QImage& mask, const QColor& color) {
  QImage image(mask.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.drawImage(0, 0, mask);
  // SourceIn keeps the fill only in proportion to the alpha already drawn, so antialiased edges
  // stay soft in the new colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

}  // namespace

QImage trayMarkImage(TrayBadge badge, TrayGlyphStyle style, int scale) {
  QImage mask = trayMaskImage(badge, scale);
  // With ratio 2 left on it, the 48 × 32 mask would be drawn at 24 × 16. Everything up to the
  // final `setDevicePixelRatio` works in device pixels.
  mask.setDevicePixelRatio(1);
  const QColor glyph = Palette::primaryText.resolved(
      style == TrayGlyphStyle::light ? ColorScheme::dark : ColorScheme::light);
  QImage image(mask.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    if (style == TrayGlyphStyle::darkWithEdge) {
      // Drawn first, so that the glyph covers all but the rim. The frame spans 1 to 23 of 24 and 1
      // to 15 of 16, which leaves just the one logical pixel that a radius of `scale` fills.
      painter.drawImage(0, 0, tinted(dilated(mask, scale), Palette::primaryText.resolved(
                                                               ColorScheme::dark)));
    }
    painter.drawImage(0, 0, tinted(mask, glyph));
  }
  image.setDevicePixelRatio(scale);
  return image;
}

QIcon trayMarkIcon(TrayBadge badge, TrayGlyphStyle style) {
  auto& icons = applicationScoped<std::array<std::optional<QIcon>, 8>>();
  // Two styles for each badge: `cross` (2) with `darkWithEdge` (1) is slot 2 × 2 + 1 = 5. Another
  // badge or style needs a larger array and, for a style, another factor.
  auto& slot = icons[static_cast<std::size_t>(badge) * 2 + static_cast<std::size_t>(style)];
  if (!slot) {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(trayMarkImage(badge, style, 1)));
    icon.addPixmap(QPixmap::fromImage(trayMarkImage(badge, style, 2)));
    slot = icon;
  }
  return *slot;
}

QString traySymbolicIconName(const QString& iconName, TrayBadge badge) {
  // Must follow the order of `TrayBadge`: `alert` is 3 and picks the last name.
  const char* names[] = {"check", "pause", "cross", "alert"};
  return iconName + QLatin1Char('-') + QLatin1String(names[static_cast<std::size_t>(badge)]) +
         QStringLiteral("-symbolic");
}

QIcon TrayMark::iconFor(TrayBadge badge) {
  auto& icons = applicationScoped<std::array<std::optional<QIcon>, 4>>();
  auto& slot = icons[static_cast<std::size_t>(badge)];
  if (!slot) {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(trayMaskImage(badge, 1)));
    icon.addPixmap(QPixmap::fromImage(trayMaskImage(badge, 2)));
    // Marks the icon as a template, of which only the alpha counts where the platform tints it.
    icon.setIsMask(true);
    slot = icon;
  }
  return *slot;
}

}  // namespace qm
