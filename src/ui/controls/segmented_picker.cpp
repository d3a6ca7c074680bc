/*
 * Builds a row of checkable buttons over a frame that the picker paints itself. An exclusive
 * button group keeps one button checked and reports clicks by index, which the picker stores in
 * selected_ before telling its listeners. Unchecked segments paint no background, so the frame and
 * separators beneath them show through.
 */
#include "ui/controls/segmented_picker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/controls/palette.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

class Segment final : public QAbstractButton {
 public:
  Segment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFont(styleFont(TextStyle::body));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  // A title 40 pixels wide gives a segment of 64x24; the Fixed policy keeps it at that size.
  QSize sizeHint() const override {
    return QSize(fontMetrics().horizontalAdvance(text()) + 2 * SegmentedPicker::kHorizontalPadding,
                 SegmentedPicker::kHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
      QPainterPath shape;
      // The radius shrinks with the inset, 6 - 2 = 4, so the fill's corners stay parallel to the
      // frame's.
      shape.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), SegmentedPicker::kCornerRadius - 2,
                           SegmentedPicker::kCornerRadius - 2);
      painter.fillPath(shape, Palette::accent());
    }
    QColor color = isChecked() ? QColor(Qt::white) : Palette::primaryText();
    if (isDown()) color.setAlphaF(0.7f);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
      // A 2-pixel pen centred 1 pixel inside covers the outer 2 pixels, just where the checked
      // fill stops, so the ring stays visible around it.
      painter.setPen(QPen(Palette::accent(), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), SegmentedPicker::kCornerRadius - 1,
                              SegmentedPicker::kCornerRadius - 1);
    }
  }
};

}  // namespace

SegmentedPicker::SegmentedPicker(const QString& accessibleName, const QStringList& titles,
                                 int selected, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)), selected_(selected) {
  setAccessibleName(accessibleName);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_->setExclusive(true);
  for (int i = 0; i < titles.size(); ++i) {
    auto* segment = new Segment(titles[i], this);
    // The button's id is its index in segments_, which the click handler and setSelectedIndex()
    // depend on.
    group_->addButton(segment, i);
    row->addWidget(segment);
    segments_.push_back(segment);
  }
  setSelectedIndex(selected);
  // idClicked comes from clicks, not from setChecked(), so choosing in code stays silent. Clicking
  // the checked segment also reports, hence the comparison; selected_ is stored first so that a
  // listener reading selectedIndex() sees the new value.
  connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
    if (index == selected_) return;
    selected_ = index;
    update();
    emit selectionChanged(index);
  });
}

// An index outside the row is stored but checks no segment, so a picker built with -1 starts with
// none chosen. The group unchecks the previous segment.
void SegmentedPicker::setSelectedIndex(int index) {
  selected_ = index;
  if (index >= 0 && index < static_cast<int>(segments_.size())) {
    segments_[static_cast<std::size_t>(index)]->setChecked(true);
  }
  // The separators depend on selected_ and belong to the picker, so it must repaint along with the
  // segments.
  update();
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(Palette::border(), 1));
  painter.setBrush(Palette::surface());
  painter.drawRoundedRect(frame, kCornerRadius, kCornerRadius);
  // Thin separators between unselected neighbours.
  for (std::size_t i = 1; i < segments_.size(); ++i) {
    // Separator i lies between segments i - 1 and i. With four segments and 1 selected, 1 and 2
    // are skipped and only 3 is drawn.
    if (static_cast<int>(i) == selected_ || static_cast<int>(i) - 1 == selected_) continue;
    qreal x = segments_[i]->geometry().left() + 0.5;
    painter.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
  }
}

}  // namespace qm
