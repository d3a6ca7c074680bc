#pragma once
// The program's brand mark in a square of `size` logical pixels: the menu-bar mark in white on a
// rounded tile in the accent gradient. Decoration: hidden from assistive technology.

#include <QImage>
#include <QWidget>

namespace qm {

class BrandIcon : public QWidget {
  Q_OBJECT

 public:
  explicit BrandIcon(int size, QWidget* parent = nullptr);

  // The artwork, `side` device pixels square.
  static QImage image(int side);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qm
