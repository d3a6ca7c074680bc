/*
 * Fills its whole rectangle with one colour; the fixed height makes that a line, and the layout
 * decides its length.
 */
#include "ui/controls/graphite_divider.h"

#include <QPainter>

#include "ui/controls/accessibility.h"
#include "ui/controls/palette.h"

namespace qm {

GraphiteDivider::GraphiteDivider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibilityHidden(this);
}

void GraphiteDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::border());
}

}  // namespace qm
