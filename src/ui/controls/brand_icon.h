#pragma once
// The program's brand mark in a square of `size` logical pixels: the menu-bar mark in white on a
// rounded tile in the accent gradient. Decoration: hidden from assistive technology.

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace qm {

class BrandIcon : public QWidget {
  Q_OBJECT

 public:
  explicit BrandIcon(int size, QWidget* parent = nullptr);

  // The artwork, `side` device pixels square.
  static QImage image(int side);
  // Paints the artwork into the square (0, 0, side, side) of `painter`.
  static void draw(QPainter& painter, qreal side);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qm
