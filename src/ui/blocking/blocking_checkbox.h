#pragma once
// The tile with which the user switches a blocking channel on, chooses a pause or ends one. It
// draws a box (checked or not) and a title, acts as a plain button, and presents itself to
// assistive technology as a checkbox. It never changes its own state: every click and every
// accessibility toggle runs `action` once, and the owner redraws it with a new `isOn`.

#include <QAbstractButton>
#include <QString>

#include <functional>

#include "ui/controls/accessibility.h"

class QPainter;
class QRectF;

namespace qm {

class BlockingCheckbox : public QAbstractButton, public AccessibleToggle {
  Q_OBJECT

 public:
  BlockingCheckbox(const QString& title, bool isOn, const QString& hint,
                   std::function<void()> action, QWidget* parent = nullptr);

  QString title() const { return text(); }
  bool isOn() const { return isOn_; }
  QString hint() const { return toolTip(); }

  // The owner rebuilds the control with new values whenever its inputs change.
  void setTitle(const QString& title);
  void setOn(bool isOn);
  void setHint(const QString& hint);
  void setAction(std::function<void()> action);

  static constexpr int kBoxSize = 16;
  static constexpr qreal kBoxRadius = 4;
  static constexpr qreal kTileRadius = 8;
  static constexpr int kHorizontalPadding = 10;
  static constexpr int kVerticalPadding = 8;
  static constexpr int kSpacing = 6;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  bool accessibilityChecked() const override { return isOn_; }
  void accessibilityToggle() override;

 protected:
  bool hitButton(const QPoint& position) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void runAction();

  bool isOn_;
  std::function<void()> action_;
};

// The box of a checkbox (`BlockingCheckbox::kBoxSize` square in the tile, any size elsewhere): the
// accent colour with a white check mark when on, the border colour when off.
void paintCheckBox(QPainter& painter, const QRectF& box, bool isOn);
// The keyboard focus ring around such a box, `outset` outside it, in the accent colour.
void paintCheckBoxFocusRing(QPainter& painter, const QRectF& box, qreal outset = 1.5);

}  // namespace qm
