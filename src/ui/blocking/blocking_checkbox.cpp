/*
 * Draws the checkbox tile and passes its activations to the owner's action. Clicks arrive through
 * Qt's clicked signal and accessibility toggles through their own override; both meet in
 * runAction, which leaves isOn_ alone. The drawn state changes when the owner calls setOn, which
 * also tells assistive technology. The box and its focus ring are free functions, so other views
 * can draw them too.
 */
#include "ui/blocking/blocking_checkbox.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>


#include "ui/controls/palette.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

QFont titleFont() { return styleFont(TextStyle::body); }

QPainterPath tileShape(const QRectF& rect) {
  QPainterPath shape;
  shape.addRoundedRect(rect, BlockingCheckbox::kTileRadius, BlockingCheckbox::kTileRadius);
  return shape;
}

}  // namespace

void paintCheckBox(QPainter& painter, const QRectF& box, bool isOn) {
  QPainterPath boxShape;
  boxShape.addRoundedRect(box, BlockingCheckbox::kBoxRadius, BlockingCheckbox::kBoxRadius);
  painter.fillPath(boxShape, isOn ? Palette::accent() : Palette::border());
  if (isOn) {
    // The mark's size comes from a fixed 10 point-size font request, not from the box, so a larger
    // box gets the same mark, centred.
    qreal side = symbolSize(systemFont(10, QFont::Bold));
    QRectF mark(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    drawSymbol(painter, mark, "checkmark", QFont::Bold, QBrush(Qt::white));
  }
}

void paintCheckBoxFocusRing(QPainter& painter, const QRectF& box, qreal outset) {
  painter.save();
  painter.setPen(QPen(Palette::accent(), 2));
  painter.setBrush(Qt::NoBrush);
  // The pen is 2 wide and centred on this outline, so the default outset of 1.5 covers the band
  // from 0.5 to 2.5 outside the box.
  painter.drawRoundedRect(box.adjusted(-outset, -outset, outset, outset),
                          BlockingCheckbox::kBoxRadius + 1, BlockingCheckbox::kBoxRadius + 1);
  painter.restore();
}

BlockingCheckbox::BlockingCheckbox(const QString& title, bool isOn, const QString& hint,
                                   std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), isOn_(isOn), action_(std::move(action)) {
  installAccessibilityInterfaces();
  // Keeps Qt from toggling a checked state of its own on a click; isOn_ is the one state shown.
  setCheckable(false);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(titleFont());
  setTitle(title);
  setHint(hint);
  connect(this, &QAbstractButton::clicked, this, &BlockingCheckbox::runAction);
}

void BlockingCheckbox::setTitle(const QString& title) {
  setText(title);
  setAccessibleName(title);
  updateGeometry();
  update();
}

void BlockingCheckbox::setOn(bool isOn) {
  // Setting the same value again must not announce a change to assistive technology.
  if (isOn == isOn_) return;
  isOn_ = isOn;
  QAccessible::State changed;
  // Marks which flag changed, not its new value. The event goes out after isOn_ is set, so a
  // reader asking back gets the new state.
  changed.checked = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
  update();
}

void BlockingCheckbox::setHint(const QString& hint) {
  setToolTip(hint);
  setAccessibleDescription(hint);
}

void BlockingCheckbox::setAction(std::function<void()> action) { action_ = std::move(action); }

// Calls the action directly without emitting clicked, so one toggle runs it once.
void BlockingCheckbox::accessibilityToggle() { runAction(); }

void BlockingCheckbox::runAction() {
  if (action_) action_();
}

QSize BlockingCheckbox::sizeHint() const {
  QFontMetricsF metrics(font());
  // Padding, box and spacing take 20 + 16 + 6 = 42, to which the title's width is added. The
  // height is 32 unless the font is taller than the box.
  qreal width = kHorizontalPadding * 2 + kBoxSize + kSpacing + tabularTextWidth(text(), font());
  qreal height = kVerticalPadding * 2 + std::max<qreal>(kBoxSize, metrics.height());
  return ceiledSize(QSizeF(width, height));
}

QSize BlockingCheckbox::minimumSizeHint() const {
  QSize size = sizeHint();
  // Leaves room for the box and the padding, 36 wide, so a layout may squeeze the title, which
  // paintEvent then clips.
  return QSize(kHorizontalPadding * 2 + kBoxSize, size.height());
}

// Adding half a pixel tests the pixel's centre. Points in the corners cut off by the rounding do
// not count as hits.
bool BlockingCheckbox::hitButton(const QPoint& position) const {
  // The whole tile, padding included, takes clicks.
  return tileShape(QRectF(rect())).contains(QPointF(position) + QPointF(0.5, 0.5));
}

void BlockingCheckbox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF tile(rect());

  QColor fill = Palette::surface();
  QColor outline = Palette::border();
  if (isOn_) {
    fill = Palette::accent();
    fill.setAlphaF(0.16f);
    outline = Palette::link();
    outline.setAlphaF(0.75f);
  }
  painter.fillPath(tileShape(tile), fill);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(Qt::NoBrush);
  // Inset by half the pen's width, so the 1 wide outline lies wholly inside the widget; the radius
  // shrinks by the same amount to follow the tile's edge.
  painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius - 0.5,
                          kTileRadius - 0.5);

  QRectF box(kHorizontalPadding, (height() - kBoxSize) / 2.0, kBoxSize, kBoxSize);
  paintCheckBox(painter, box, isOn_);

  QFontMetricsF metrics(font());
  // Centres the line of text, then goes down to its baseline: height 32 with a font height of 16
  // and an ascent of 12 gives 8 + 12 = 20.
  qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
  painter.save();
  // A title longer than the tile is cut at its padding, never drawn over the outline.
  painter.setClipRect(QRectF(box.right(), 0, width() - box.right() - kHorizontalPadding, height()));
  painter.setPen(Palette::primaryText());
  drawTabularText(painter, QPointF(box.right() + kSpacing, baseline), text(), font());
  painter.restore();

  if (hasFocus()) {
    // The 2 wide pen, inset by 1, covers the outer 2 pixels and so lies over the outline. The
    // brush is still empty, so the tile is not filled.
    painter.setPen(QPen(Palette::accent(), 2));
    painter.drawRoundedRect(tile.adjusted(1, 1, -1, -1), kTileRadius - 1, kTileRadius - 1);
  }
}

}  // namespace qm
