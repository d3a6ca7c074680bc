/*
 * Draws the menu-bar mark and hands out icons made from it. A status is mapped to a badge, the
 * badge is drawn over the common body at two scales, and both images go into one mask icon. An
 * icon is made on its first request and then kept in application-scoped storage, so later requests
 * for the same badge draw nothing. The drawing functions work in logical canvas units and leave
 * the scaling to the painter they are given.
 */
#include "ui/menu_bar_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <optional>

#include "platform/application_scoped.h"

namespace qm {

MenuBarBadge menuBarBadge(ObservedSessionSummary::MenuBarStatus status) {
  using Status = ObservedSessionSummary::MenuBarStatus;
  switch (status) {
    case Status::working: return MenuBarBadge::check;
    case Status::inactive:
    case Status::paused: return MenuBarBadge::pause;
    case Status::blocked:
    case Status::idle: return MenuBarBadge::cross;
    case Status::needsInput: return MenuBarBadge::alert;
  }
  // Reached only by a value outside the cases above; it falls back to the badge of an inactive
  // status.
  return MenuBarBadge::pause;
}

void drawMarkBody(QPainter& painter, const QBrush& brush) {
  // Frame brackets: six rectangles filled as one shape (overlaps stay filled).
  QPainterPath frame;
  // The bars overlap at the corners: the square from (1, 1) to (2.5, 2.5) lies in both the left
  // upright and its top arm. Under the default odd-even rule such squares would become holes.
  frame.setFillRule(Qt::WindingFill);
  frame.addRect(QRectF(1, 1, 1.5, 14));
  frame.addRect(QRectF(21.5, 1, 1.5, 14));
  frame.addRect(QRectF(1, 1, 3.25, 1.5));
  frame.addRect(QRectF(1, 13.5, 3.25, 1.5));
  frame.addRect(QRectF(19.75, 1, 3.25, 1.5));
  frame.addRect(QRectF(19.75, 13.5, 3.25, 1.5));
  painter.fillPath(frame, brush);

  // One closed outline: down the outer arch to the right stem, then back along the inner arch.
  // Both stems are 1.65 wide (5.75 to 7.4 and 10.1 to 11.75), so a change to one edge needs the
  // same shift on its partner.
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

  painter.fillRect(QRectF(13, 11.5, 6.5, 1.5), brush);
}

void drawMarkBadge(QPainter& painter, MenuBarBadge badge, const QBrush& brush) {
  painter.save();
  switch (badge) {
    case MenuBarBadge::check: {
      QPainterPath check;
      check.moveTo(13.9, 6.65);
      check.lineTo(15.75, 8.5);
      check.lineTo(19.25, 4.5);
      painter.strokePath(check, QPen(brush, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      break;
    }
    case MenuBarBadge::pause:
      painter.fillRect(QRectF(14.25, 3.75, 1.6, 5.25), brush);
      painter.fillRect(QRectF(17.25, 3.75, 1.6, 5.25), brush);
      break;
    case MenuBarBadge::cross: {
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
    case MenuBarBadge::alert: {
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

QImage menuBarMarkImage(MenuBarBadge badge, int scale) {
  QImage image(kMenuBarMarkWidth * scale, kMenuBarMarkHeight * scale,
               QImage::Format_ARGB32_Premultiplied);
  // A new `QImage` holds uninitialised pixels, so it has to be cleared before anything is blended
  // onto it.
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The image's pixel ratio is set only after the painter is gone. Set earlier, it would make
    // the painter scale by itself as well, and a scale of 2 would draw at four times the size.
    painter.scale(scale, scale);
    QBrush black(Qt::black);
    drawMarkBody(painter, black);
    drawMarkBadge(painter, badge, black);
  }
  image.setDevicePixelRatio(scale);
  return image;
}

QIcon MenuBarMark::iconFor(MenuBarBadge badge) {
  auto& icons = applicationScoped<std::array<std::optional<QIcon>, 4>>();
  // The badge's numeric value is the index, so the array's size must grow with the enumeration.
  auto& slot = icons[static_cast<std::size_t>(badge)];
  if (!slot) {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(menuBarMarkImage(badge, 1)));
    icon.addPixmap(QPixmap::fromImage(menuBarMarkImage(badge, 2)));
    icon.setIsMask(true);
    slot = icon;
  }
  return *slot;
}

}  // namespace qm
