/*
 * Measures and paints plain text as a button, wrapped or on one line. The wrap setting drives the
 * text flags, the size policy and the minimum width together, and measuring and painting use the
 * same flags so that lines break alike in both. Setters that alter the size tell the layout.
 */
#include "ui/controls/link_button.h"

#include <QPainter>

#include <algorithm>

namespace qm {

LinkButton::LinkButton(const QString& text, const QFont& font, DynamicColor color,
                       QWidget* parent)
    : QAbstractButton(parent), color_(color) {
  setText(text);
  setFont(font);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // Matches the initial wraps_; setWraps() keeps the two in step later.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void LinkButton::setMinimumTextHeight(int height) {
  minimumTextHeight_ = height;
  updateGeometry();
}

void LinkButton::setWraps(bool wraps) {
  wraps_ = wraps;
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(wraps);
  setSizePolicy(policy);
  updateGeometry();
}

int LinkButton::textFlags() const {
  return Qt::AlignLeft | Qt::AlignTop | (wraps_ ? Qt::TextWordWrap : Qt::TextSingleLine);
}

int LinkButton::heightForWidth(int width) const {
  // The large height is only room to wrap into; the width is at least 1 so the rectangle is never
  // empty.
  QRect bounds = fontMetrics().boundingRect(QRect(0, 0, std::max(width, 1), 100000), textFlags(),
                                            text());
  return std::max(bounds.height(), minimumTextHeight_);
}

QSize LinkButton::sizeHint() const {
  QSize line = fontMetrics().size(Qt::TextSingleLine, text());
  return QSize(line.width() + 1, std::max(line.height(), minimumTextHeight_));
}

QSize LinkButton::minimumSizeHint() const {
  if (!wraps_) return sizeHint();
  // A wrapping link may become as narrow as its longest word.
  int widest = 0;
  for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    widest = std::max(widest, fontMetrics().horizontalAdvance(word));
  }
  // "Open the settings" can shrink to the width of its widest word plus 1. The height stays that
  // of one line; heightForWidth() supplies the wrapped height.
  return QSize(widest + 1, sizeHint().height());
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor color = color_();
  if (isDown()) color.setAlphaF(0.7f);
  painter.setPen(color);
  painter.setFont(font());
  painter.drawText(rect(), textFlags(), text());
  if (hasFocus()) {
    // Outlines the text as laid out, not the whole clickable rectangle.
    QRect bounds = fontMetrics().boundingRect(rect(), textFlags(), text());
    painter.setPen(QPen(Palette::accent(), 1));
    // drawRect() paints one pixel beyond the given height, so the height is cut by one.
    painter.drawRect(bounds.adjusted(-1, 0, 0, -1));
  }
}

}  // namespace qm
